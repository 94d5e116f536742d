#pragma once

// The service's HTTP/1.1 server (Boost.Beast over Asio). A caller on this computer may be
// hostile, so every connection is held to fixed limits: the whole request head must arrive
// within `headTime` and fit `maxHeadBytes`, the body (Content-Length or chunked) is cut off at
// `maxBodyBytes` while it arrives, and reading costs no thread: connections are read
// asynchronously by two I/O threads, and only a complete request reaches one of the `workers`
// threads that run the handler (which may wait on the upstream for a long time).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nemro::service
{

/** One request as the handler sees it. */
struct HttpRequest
{
    std::string method;   // "GET", "POST", ...
    std::string path;     // the target's path, percent-decoded, without its query: any bytes
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /** The first value of header `name` (any case), or empty. */
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

/** HTTP field names compare without case. */
bool sameFieldName(std::string_view a, std::string_view b);

/** A JSON reply. A caller's bytes (a path, a header, a body) may be any bytes: text that is
    not UTF-8 is written with replacement characters, never thrown over. */
HttpResponse jsonResponse(int status, const nlohmann::json& body);

struct HttpLimits
{
    std::size_t maxBodyBytes = 8u << 20;
    std::size_t maxHeadBytes = 16u << 10;
    std::chrono::milliseconds headTime { 10000 };   // the whole head, from the first wait for it
    std::chrono::milliseconds bodyTime { 60000 };   // the whole body, once the head is in
    std::chrono::milliseconds writeTime { 60000 };  // the whole reply
    int workers = 16;
    std::size_t maxConnections = 512;
};

/** Reads one request from `bytes` with the server's own parser and limits. Returns nothing
    and fills `request` when the bytes hold a whole request the server accepts, else the reply
    the server sends before it closes the connection (413, 431 or 400). */
std::optional<HttpResponse> parseRequest(std::string_view bytes, const HttpLimits& limits, HttpRequest& request);

class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    /** Called on a worker thread after each handled request. */
    using Logger = std::function<void(const HttpRequest&, const HttpResponse&)>;

    HttpServer(HttpLimits limits, Handler handler, Logger logger);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /** Binds `address`:`port` (0: any free port) without SO_REUSEPORT, so a second copy
        fails. False with `error` set when it cannot. */
    bool bind(const std::string& address, int port, std::string& error);
    /** The bound port, 0 before a bind. */
    int port() const noexcept;
    /** Starts accepting and serving on threads of its own. */
    void start();
    /** Stops accepting, closes every connection and waits for the threads (a handler that
        is running finishes first). */
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace nemro::service
