#pragma once

// The service's HTTP/1.1 server (Boost.Beast over Asio). A caller on this computer may be
// hostile, so every connection is held to fixed limits: the whole request head must arrive
// within `headTime` and fit `maxHeadBytes`, the body (Content-Length or chunked) is cut off at
// `maxBodyBytes` while it arrives, what a connection has read and not parsed yet (a head, a
// chunk-size line with its extensions, the trailers) never takes more than `maxHeadBytes`, and
// reading costs no thread: connections are read asynchronously by two I/O threads, and only a
// complete request reaches one of the `workers` threads that run the handler (which may wait on
// the upstream for a long time). The handler sees the head's fields only: a chunked body's
// trailers, which the parser adds to them after the head's checks, make the request refused.
//
// What all callers hold together is bounded too, by the figures of `book` (service/ServerBook.h,
// which keeps the count): at its `maxConnections` the connection that has waited longest for a
// whole request is closed to make room for a new one; a head holds at most `maxHeadFields`
// fields (trailers included); the bodies of all requests in progress, from their head to their
// reply, stay within the book's `maxBodyBytesHeld`, and its `smallBodyRoom` more is kept for
// bodies of at most its `smallBodyBytes` (bodies still arriving on older connections make room;
// a body of that size whose length the head gives waits its turn for room up to the book's
// `queueTime`, else 503); the replies not yet read stay within its `maxReplyBytesHeld` (the
// callers that have left theirs unread longest are cut off to make room); a whole request waits
// at most `queueTime` for a worker (then 503) and is dropped unanswered when its caller hangs up
// first. Requests the handler may keep waiting on another service have their own `workers`; the
// others are answered by `quickWorkers` that the former never hold.

#include "service/ServerBook.h"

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
    /** Instead of `body`: bytes the service keeps anyway (a file it serves), sent from where
        they lie, never copied for a caller, and not counted among the replies not yet read. */
    std::shared_ptr<const std::string> sharedBody;
};

/** HTTP field names, and tokens such as content codings, compare without case. */
bool sameFieldName(std::string_view a, std::string_view b);

/** The elements of a field value that is a comma-separated list ("gzip, chunked"), blanks
    around them taken off and empty ones left out. */
std::vector<std::string_view> listElements(std::string_view value);

/** A JSON reply. A caller's bytes (a path, a header, a body) may be any bytes: text that is
    not UTF-8 is written with replacement characters, never thrown over. */
HttpResponse jsonResponse(int status, const nlohmann::json& body);

/** The 503 a caller gets while the service stops, for any request it has not answered. */
HttpResponse stoppingResponse();

struct HttpLimits
{
    std::size_t maxBodyBytes = 8u << 20;
    std::size_t maxHeadBytes = 16u << 10;           // a head, and all a connection holds unparsed
    std::size_t maxHeadFields = 100;                // in a head and its trailers together
    std::chrono::milliseconds headTime { 10000 };   // the whole head, from the first wait for it
    std::chrono::milliseconds bodyTime { 60000 };   // the whole body, once the head is in
    std::chrono::milliseconds writeTime { 60000 };  // the whole reply
    std::chrono::milliseconds lingerTime { 2000 };  // after a last reply, what the caller still sends is dropped
    std::chrono::milliseconds stopTime { 2000 };    // a stop's wait for the handlers at work
    int workers = 16;                               // for requests that may wait long
    int quickWorkers = 2;                           // for every other request
    /** What all connections hold together (connections, bodies, replies not yet read) and a
        whole request's wait for a worker, which is also a small body's wait for room. */
    ServerBook::Limits book;

    /** `book` as the server's book keeps it: room among the large bodies for at least one body
        of maxBodyBytes. */
    ServerBook::Limits bookLimits() const;

    /** These limits with the head's, the body's and the reply's time, the turn (`book.queueTime`)
        and the linger `factor` times as long: each only ends what takes too long. `stopTime`
        stays, and so does the book's `slowBodyTime`, after which a small body's caller that keeps
        the service waiting may be cut off for another, which passes in the normal course of
        things when callers stop. For tests of the whole server on a busy machine, whose own
        waits are longer too. */
    HttpLimits withTimesScaled(double factor) const;
};

/** Reads one request from `bytes` with the server's own parser and limits (its parser is never
    shown more than `maxHeadBytes` it has not parsed, as a connection's read buffer holds no
    more). Returns nothing and fills `request` when the bytes hold a whole request the server
    accepts, else the reply the server sends before it closes the connection (413, 431 or 400). */
std::optional<HttpResponse> parseRequest(std::string_view bytes, const HttpLimits& limits, HttpRequest& request);

class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    /** Called on a worker thread after each handled request. */
    using Logger = std::function<void(const HttpRequest&, const HttpResponse&)>;
    /** True for a request the handler may keep waiting on another service for long. */
    using WaitsLong = std::function<bool(const HttpRequest&)>;

    /** Without `waitsLong` every request is taken to wait long. */
    HttpServer(HttpLimits limits, Handler handler, Logger logger, WaitsLong waitsLong = {});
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
    /** Stops within `stopTime`, half as long again (at least a second) and a second more:
        accepts nothing more, answers every queued request 503 (stoppingResponse) without
        handling it, closes connections without a whole request (those waiting for room too), delivers the replies the
        handlers at work compute within `stopTime`, then answers the rest 503 (those replies
        get half `stopTime`, at least a second) and closes what is left. A handler still
        running after that ends on its own; the destructor waits for it. */
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace nemro::service
