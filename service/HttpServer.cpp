#include "service/HttpServer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

namespace nemro::service
{

namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Parser = http::request_parser<http::string_body>;

// After a reply that ends a connection with unread input (a body over the limit), what the
// caller still sends is read and dropped, for this long and this much at most, before the
// socket closes, so the caller sees the reply rather than a reset.
constexpr std::chrono::milliseconds kLingerTime { 2000 };
constexpr std::size_t kLingerBytes = 4u << 20;

std::string_view view(beast::string_view text)
{
    return { text.data(), text.size() };
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The target's path with %XX decoded (any byte may come out) and its query left off.
std::string decodedPath(std::string_view target)
{
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0)
        {
            path += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
            i += 2;
        }
        else
        {
            path += target[i];
        }
    }
    return path;
}

std::unique_ptr<Parser> makeParser(const HttpLimits& limits)
{
    auto parser = std::make_unique<Parser>();
    parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.maxHeadBytes, UINT32_MAX)));
    parser->body_limit(static_cast<std::uint64_t>(limits.maxBodyBytes));
    return parser;
}

HttpRequest toRequest(http::request<http::string_body>&& message)
{
    HttpRequest request;
    request.method = std::string(view(message.method_string()));
    request.path = decodedPath(view(message.target()));
    for (const auto& field : message)
        request.headers.emplace_back(std::string(view(field.name_string())), std::string(view(field.value())));
    request.body = std::move(message.body());
    return request;
}

// What the server answers when the bytes it read are not a request it accepts.
HttpResponse refusalFor(const beast::error_code& error, const HttpLimits& limits)
{
    if (error == http::error::body_limit)
        return jsonResponse(413, { { "error", "payload_too_large" },
                                { "message", "The request body is larger than " + std::to_string(limits.maxBodyBytes)
                                                 + " bytes." } });
    if (error == http::error::header_limit)
        return jsonResponse(431, { { "error", "http_431" },
                                { "message", "The request head is larger than " + std::to_string(limits.maxHeadBytes)
                                                 + " bytes." } });
    return jsonResponse(400, { { "error", "bad_request" }, { "message", "The request is not HTTP/1.1 that the NEMRO service reads." } });
}

HttpResponse handled(const HttpServer::Handler& handler, const HttpRequest& request)
{
    try
    {
        return handler(request);
    }
    catch (...)
    {
        return jsonResponse(500, { { "error", "internal_error" }, { "message", "The NEMRO service failed on this request." } });
    }
}
} // namespace

bool sameFieldName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

HttpResponse jsonResponse(int status, const nlohmann::json& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

std::string HttpRequest::header(std::string_view name) const
{
    for (const auto& [field, value] : headers)
        if (sameFieldName(field, name))
            return value;
    return {};
}

bool HttpRequest::hasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto& field) { return sameFieldName(field.first, name); });
}

std::optional<HttpResponse> parseRequest(std::string_view bytes, const HttpLimits& limits, HttpRequest& request)
{
    auto parser = makeParser(limits);
    parser->eager(true);
    beast::error_code error;
    net::const_buffer rest(bytes.data(), bytes.size());
    while (rest.size() > 0 && !parser->is_done())
    {
        const std::size_t used = parser->put(rest, error);
        rest += used;
        if (error == http::error::need_more)
        {
            error = {};
            if (used == 0)
                break;
            continue;
        }
        if (error)
            break;
    }
    if (!error && !parser->is_done())
        parser->put_eof(error);
    if (!error && !parser->is_done())
        error = http::error::partial_message;
    if (error)
        return refusalFor(error, limits);
    request = toRequest(parser->release());
    return std::nullopt;
}

struct HttpServer::Impl
{
    Impl(HttpLimits l, Handler h, Logger g)
        : limits(l), handler(std::move(h)), logger(std::move(g)), workers(static_cast<std::size_t>(std::max(1, l.workers)))
    {
    }

    class Session;
    void accept();

    const HttpLimits limits;
    const Handler handler;
    const Logger logger;
    std::atomic<std::size_t> connections { 0 };
    int boundPort = 0;
    bool running = false;
    // Destroyed in reverse: the workers first, then the sessions still held by `io`.
    net::io_context io;
    tcp::acceptor acceptor { net::make_strand(io) };   // accepts and its close, one at a time
    net::thread_pool workers;
    std::vector<std::thread> ioThreads;
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(Impl& owner, tcp::socket socket) : server(owner), stream(std::move(socket)) { ++server.connections; }
    ~Session() { --server.connections; }

    void readHead()
    {
        parser = makeParser(server.limits);
        stream.expires_after(server.limits.headTime);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHead(error); });
    }

private:
    void onHead(const beast::error_code& error)
    {
        if (error)
        {
            finishWith(error);
            return;
        }
        const auto& head = parser->get();
        if (sameFieldName(view(head[http::field::expect]), "100-continue") && !parser->is_done())
        {
            continueReply = std::make_unique<http::response<http::empty_body>>(http::status::continue_, head.version());
            http::async_write(stream, *continueReply, [self = shared_from_this()](beast::error_code e, std::size_t) {
                if (e)
                    self->close();
                else
                    self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        if (parser->is_done())
        {
            dispatch();
            return;
        }
        stream.expires_after(server.limits.bodyTime);
        http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                self->finishWith(error);
            else
                self->dispatch();
        });
    }

    // A read that failed: nothing to answer when the caller left or ran out of time, else
    // the refusal, and the connection ends.
    void finishWith(const beast::error_code& error)
    {
        if (error == beast::error::timeout || error == http::error::end_of_stream || error == net::error::eof
            || error == net::error::connection_reset || error == net::error::operation_aborted)
        {
            close();
            return;
        }
        send(refusalFor(error, server.limits), false);
    }

    void dispatch()
    {
        stream.expires_never();
        keepAlive = parser->get().keep_alive();
        auto request = std::make_shared<HttpRequest>(toRequest(parser->release()));
        net::post(server.workers, [self = shared_from_this(), request] {
            auto response = std::make_shared<HttpResponse>(handled(self->server.handler, *request));
            if (self->server.logger)
            {
                try
                {
                    self->server.logger(*request, *response);
                }
                catch (...)
                {
                }
            }
            net::post(self->stream.get_executor(), [self, response] { self->send(std::move(*response), self->keepAlive); });
        });
    }

    void send(HttpResponse response, bool keepOpen)
    {
        reply = std::make_unique<http::response<http::string_body>>();
        reply->version(11);
        reply->result(static_cast<unsigned>(response.status));
        reply->set(http::field::server, "nemro-service");
        reply->set(http::field::content_type, response.contentType);
        reply->body() = std::move(response.body);
        reply->keep_alive(keepOpen);
        reply->prepare_payload();
        stream.expires_after(server.limits.writeTime);
        http::async_write(stream, *reply, [self = shared_from_this(), keepOpen](beast::error_code error, std::size_t) {
            if (error)
                self->close();
            else if (keepOpen)
                self->readHead();
            else
                self->linger();
        });
    }

    // Half-closes, then drops what the caller still sends for a short while.
    void linger()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(kLingerTime);
        drain();
    }

    void drain()
    {
        stream.async_read_some(net::buffer(scratch), [self = shared_from_this()](beast::error_code error, std::size_t n) {
            self->drained += n;
            if (error || self->drained > kLingerBytes)
                self->close();
            else
                self->drain();
        });
    }

    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::unique_ptr<Parser> parser;
    std::unique_ptr<http::response<http::empty_body>> continueReply;
    std::unique_ptr<http::response<http::string_body>> reply;
    bool keepAlive = false;
    std::size_t drained = 0;
    char scratch[16384];
};

void HttpServer::Impl::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (!error)
        {
            if (connections.load() >= limits.maxConnections)
            {
                beast::error_code ignored;
                socket.close(ignored);
            }
            else
            {
                std::make_shared<Session>(*this, std::move(socket))->readHead();
            }
        }
        accept();
    });
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, Logger logger)
    : impl(std::make_unique<Impl>(limits, std::move(handler), std::move(logger)))
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::bind(const std::string& address, int port, std::string& error)
{
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec || port < 0 || port > 65535)
    {
        error = "not an address to listen on: " + address;
        return false;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    auto& acceptor = impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
    {
        error = ec.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    impl->boundPort = acceptor.local_endpoint().port();
    return true;
}

int HttpServer::port() const noexcept
{
    return impl->boundPort;
}

void HttpServer::start()
{
    if (impl->running || !impl->acceptor.is_open())
        return;
    impl->running = true;
    impl->accept();
    for (int i = 0; i < 2; ++i)
        impl->ioThreads.emplace_back([this] { impl->io.run(); });
}

void HttpServer::stop()
{
    if (!impl->running)
    {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        return;
    }
    impl->running = false;
    net::post(impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl->workers.join();
    impl->io.stop();
    for (auto& thread : impl->ioThreads)
        thread.join();
    impl->ioThreads.clear();
}

} // namespace nemro::service
