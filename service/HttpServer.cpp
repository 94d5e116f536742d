#include "service/HttpServer.h"

#include "service/ServerBook.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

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
// caller still sends is read and dropped, for `lingerTime` and this much at most, before the
// socket closes, so the caller sees the reply rather than a reset.
constexpr std::size_t kLingerBytes = 4u << 20;
// The most a read of a body takes from the socket at once (within the buffer's room).
constexpr std::size_t kReadBytes = 65536;
// An accept that fails for want of descriptors or memory is tried again after this long at
// first, twice as long after each further failure, up to the most.
constexpr std::chrono::milliseconds kAcceptRetryFirst { 50 };
constexpr std::chrono::milliseconds kAcceptRetryMost { 1000 };
// How often the bodies waiting for room are looked at.
constexpr std::chrono::milliseconds kRoomWatchTime { 20 };
// At a stop, the replies still on their way once the handlers' time is up get half that time
// again, and at least this long.
constexpr std::chrono::milliseconds kStopWriteTime { 1000 };
// The lanes of ServerBook: requests that may wait long on another service, and the rest.
constexpr int kQuickLane = 0;
constexpr int kLongLane = 1;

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

HttpResponse badRequest(const std::string& message)
{
    return jsonResponse(400, { { "error", "bad_request" }, { "message", message } });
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
    if (error == http::error::buffer_overflow)
        return badRequest("A chunk-size line with its extensions, or the trailers, of the request take more than "
                          + std::to_string(limits.maxHeadBytes) + " bytes.");
    return badRequest("The request is not HTTP/1.1 that the NEMRO service reads.");
}

// A time as a message says it: "5 s", "7.5 s".
std::string inSeconds(ServerBook::Clock::duration time)
{
    const auto tenths = (std::chrono::duration_cast<std::chrono::milliseconds>(time).count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : std::string()) + " s";
}

HttpResponse busyResponse(const std::string& why)
{
    return jsonResponse(503, { { "error", "service_busy" },
                            { "message", "The NEMRO service is busy: " + why + " Try again in a moment." } });
}

// What a head may not carry, whatever the parser lets through: two Host fields (which one
// would the checks read?), a transfer coding other than chunked (its body would be read as
// the next request) or any on HTTP/1.0.
std::optional<HttpResponse> headRefusal(const http::request_header<>& head)
{
    std::size_t hosts = 0;
    std::size_t codings = 0;
    bool onlyChunked = true;
    for (const auto& field : head)
    {
        if (field.name() == http::field::host)
            ++hosts;
        if (field.name() != http::field::transfer_encoding)
            continue;
        for (const std::string_view coding : listElements(view(field.value())))
        {
            ++codings;
            onlyChunked = onlyChunked && sameFieldName(coding, "chunked");
        }
    }
    if (hosts > 1)
        return badRequest("The request has more than one Host header.");
    if (head.count(http::field::transfer_encoding) != 0 && head.version() < 11)
        return badRequest("An HTTP/1.0 request cannot carry Transfer-Encoding.");
    if (head.count(http::field::transfer_encoding) != 0 && (codings != 1 || !onlyChunked))
        return badRequest("The request's Transfer-Encoding is not chunked, the only coding the NEMRO service reads.");
    return std::nullopt;
}

std::size_t fieldCount(const http::fields& fields)
{
    return static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
}

// What a whole request may not carry beside its head: the trailers of a chunked body. The
// parser adds them to the head's fields once the body has ended, after the head's checks,
// where every check and the forwarding would read them as if the head had carried them (a
// second Host, a Content-Type, a key); the plug-in sends none. `headFields`: the head's count.
std::optional<HttpResponse> trailerRefusal(const http::fields& fields, std::size_t headFields)
{
    if (fieldCount(fields) == headFields)
        return std::nullopt;
    return badRequest("The request carries trailer fields after its chunked body; the NEMRO service reads none.");
}

// A head (with the trailers merged into it, once they came) of more fields than a head may
// have: each field the parser keeps costs it some 100 bytes beside its text, which a head of
// 16 KiB of empty fields would multiply by 20.
std::optional<HttpResponse> fieldRefusal(const http::request_header<>& head, const HttpLimits& limits)
{
    if (fieldCount(head) <= limits.maxHeadFields)
        return std::nullopt;
    return jsonResponse(431, { { "error", "http_431" },
                               { "message", "The request head, with its trailers, has more than "
                                                + std::to_string(limits.maxHeadFields) + " fields." } });
}

// What the whole request, once its body has ended, is refused for: the trailers' fields count
// with the head's, and none may join what is checked or forwarded.
std::optional<HttpResponse> endRefusal(const http::request_header<>& whole, std::size_t headFields, const HttpLimits& limits)
{
    if (auto refused = fieldRefusal(whole, limits))
        return refused;
    return trailerRefusal(whole, headFields);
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

std::vector<std::string_view> listElements(std::string_view value)
{
    std::vector<std::string_view> elements;
    while (!value.empty())
    {
        const auto comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const auto first = element.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        elements.push_back(element.substr(first, element.find_last_not_of(" \t") - first + 1));
    }
    return elements;
}

ServerBook::Limits HttpLimits::bookLimits() const
{
    ServerBook::Limits limits = book;
    limits.maxBodyBytesHeld = std::max(limits.maxBodyBytesHeld, maxBodyBytes);
    return limits;
}

HttpLimits HttpLimits::withTimesScaled(double factor) const
{
    auto scaled = [factor](auto time) {
        using Time = decltype(time);
        return Time(static_cast<typename Time::rep>(static_cast<double>(time.count()) * factor));
    };
    HttpLimits limits = *this;
    limits.headTime = scaled(headTime);
    limits.bodyTime = scaled(bodyTime);
    limits.writeTime = scaled(writeTime);
    limits.lingerTime = scaled(lingerTime);
    limits.book.queueTime = scaled(book.queueTime);
    return limits;
}

HttpResponse jsonResponse(int status, const nlohmann::json& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

HttpResponse stoppingResponse()
{
    return jsonResponse(503, { { "error", "service_stopping" },
                            { "message", "The NEMRO service is stopping and did not answer this request." } });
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
    beast::error_code error;
    net::const_buffer rest(bytes.data(), bytes.size());
    // The head first, checked as the server checks it before it reads a body; then the rest,
    // and what came after the body, checked as the server checks a whole request.
    bool headChecked = false;
    std::size_t headFields = 0;
    while (rest.size() > 0 && !parser->is_done())
    {
        const std::size_t shown = std::min(rest.size(), limits.maxHeadBytes);
        const std::size_t used = parser->put(net::const_buffer(rest.data(), shown), error);
        rest += used;
        if (error == http::error::need_more)
        {
            error = {};
            if (used > 0)
                continue;
            if (shown == limits.maxHeadBytes)
                error = http::error::buffer_overflow;   // the read buffer is full, and no more fits
            break;
        }
        if (error)
            break;
        if (!headChecked && parser->is_header_done())
        {
            headChecked = true;
            headFields = fieldCount(parser->get());
            if (auto refused = headRefusal(parser->get()))
                return refused;
            if (auto refused = fieldRefusal(parser->get(), limits))
                return refused;
            parser->eager(true);
        }
    }
    if (!error && !headChecked && parser->is_header_done())
    {
        headFields = fieldCount(parser->get());
        if (auto refused = headRefusal(parser->get()))
            return refused;
    }
    if (!error && !parser->is_done())
        parser->put_eof(error);
    if (!error && !parser->is_done())
        error = http::error::partial_message;
    if (error)
        return refusalFor(error, limits);
    if (auto refused = endRefusal(parser->get(), headFields, limits))
        return refused;
    request = toRequest(parser->release());
    return std::nullopt;
}

struct HttpServer::Impl
{
    Impl(HttpLimits l, Handler h, Logger g, WaitsLong w)
        : limits(l), handler(std::move(h)), logger(std::move(g)), waitsLong(std::move(w)),
          book(l.bookLimits())
    {
    }

    ~Impl()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            shutDown = true;
        }
        for (auto& ready : laneReady)
            ready.notify_all();
        for (auto& worker : workerThreads)
            worker.join();
    }

    class Session;
    void accept();
    void admit(tcp::socket socket);
    void work(int lane);
    /** Closes the connections the book let go of. Not under `mutex`: a session may go with
        the last hold on it, and its destructor takes the lock. */
    void closeEvicted(const std::vector<ServerBook::Id>& evicted);
    /** Under `mutex`: watches the bodies waiting for room, every few milliseconds while there
        are any, telling each when it has room. */
    void watchRoom();
    void lookAtRoom();
    /** The live connections, taken under `mutex`. */
    std::vector<std::shared_ptr<Session>> liveSessions();
    /** Waits until every connection is closed or `until`; true when all are. */
    bool waitForQuiet(std::chrono::steady_clock::time_point until);

    const HttpLimits limits;
    const Handler handler;
    const Logger logger;
    const WaitsLong waitsLong;
    int boundPort = 0;
    bool running = false;
    std::atomic<bool> stopping { false };

    // Everything here, under `mutex`, outlives the sessions and the threads (declared first,
    // destroyed last).
    std::mutex mutex;
    ServerBook book;
    std::unordered_map<ServerBook::Id, std::weak_ptr<Session>> sessions;
    ServerBook::Id lastId = 0;
    std::size_t open = 0;                  // connections not yet closed
    std::condition_variable quiet;         // `open` went down
    std::condition_variable laneReady[ServerBook::kLanes];
    bool shutDown = false;

    net::io_context io;
    tcp::acceptor acceptor { net::make_strand(io) };   // accepts and its close, one at a time
    net::steady_timer acceptRetry { acceptor.get_executor() };
    net::steady_timer roomTimer { net::make_strand(io) };   // used under `mutex` only
    bool roomWatched = false;   // under `mutex`: roomTimer runs
    std::chrono::milliseconds acceptDelay = kAcceptRetryFirst;
    std::vector<std::thread> ioThreads;
    std::vector<std::thread> workerThreads;   // joined by the destructor, before `io` goes
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(Impl& owner, ServerBook::Id number, tcp::socket socket)
        : id(number), server(owner), stream(std::move(socket)), queueTimer(stream.get_executor()),
          buffer(owner.limits.maxHeadBytes)
    {
        chunkHeader = [this](std::uint64_t size, beast::string_view, beast::error_code& error) {
            if (size > 0 && claimBody(static_cast<std::size_t>(size), false) != ServerBook::Room::Granted)
            {
                overBudget = true;
                error = http::error::body_limit;
            }
        };
    }

    // The socket closes with the stream; only the books are settled here (the destructor may
    // run on a worker's thread, or while the I/O context itself goes).
    ~Session() { forget(); }

    /** Hand-overs from other threads, each run on the connection's own strand. */
    template <typename Step>
    void soon(Step step)
    {
        net::post(stream.get_executor(), [self = shared_from_this(), step]() mutable { step(*self); });
    }

    void readHead()
    {
        if (phase == Phase::Closed)
            return;
        phase = Phase::Reading;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.book.waiting(id);
        }
        parser = makeParser(server.limits);
        parser->on_chunk_header(chunkHeader);
        version = 11;
        keepAlive = false;
        isHead = false;
        overBudget = false;
        waitingForRoom = false;
        stream.expires_after(server.limits.headTime);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHead(error); });
    }

    /** A worker's reply (dropped when the stop answered the caller already: what the socket
        is doing then is the stop's reply, or its linger, and stays as it is). */
    void deliver(HttpResponse response)
    {
        if (phase != Phase::Awaiting)
            return;
        queueTimer.cancel();
        beast::error_code ignored;
        stream.socket().cancel(ignored);   // the watch for a hang-up
        send(std::move(response), keepAlive && !server.stopping);
    }

    /** A stop's first step: a queued request taken back is answered, a connection without a
        whole request closed. A read that has its whole request but whose handler has not run
        yet is let finish: the request is then answered as the stop answers every new one. */
    void stopStep(bool wasQueued)
    {
        if (wasQueued && phase == Phase::Awaiting)
        {
            queueTimer.cancel();
            {
                const std::lock_guard<std::mutex> lock(server.mutex);
                pending.reset();
            }
            send(stoppingResponse(), false);
        }
        else if (phase == Phase::Reading && waitingForRoom)
        {
            close();   // no read to cancel: its body was not being read
        }
        else if (phase == Phase::Reading)
        {
            beast::error_code ignored;
            stream.socket().cancel(ignored);   // a read still waiting for bytes ends the connection
        }
        else if (phase == Phase::Lingering)
        {
            close();
        }
    }

    /** Its body has room now: it is read. */
    void roomGranted()
    {
        if (phase != Phase::Reading || !waitingForRoom)
            return;
        waitingForRoom = false;
        queueTimer.cancel();
        readBodyAfterHead();
    }

    /** A stop's second step: a handler still at work is not waited for. */
    void abandon()
    {
        if (phase == Phase::Awaiting)
            deliverAnyway(stoppingResponse());
    }

    void close()
    {
        if (phase == Phase::Closed)
            return;
        phase = Phase::Closed;
        queueTimer.cancel();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
        forget();
    }

    const ServerBook::Id id;
    // Set on the strand before the request is queued; a worker moves it out under the lock.
    std::unique_ptr<HttpRequest> pending;

private:
    enum class Phase
    {
        Reading,    // a request's head or body
        Awaiting,   // its reply (queued, or a worker has it)
        Writing,
        Lingering,
        Closed
    };

    // Once per connection, at its close (or its end, when the I/O context goes first).
    void forget()
    {
        if (forgotten)
            return;
        forgotten = true;
        const std::lock_guard<std::mutex> lock(server.mutex);
        server.book.close(id);
        server.sessions.erase(id);
        --server.open;
        server.quiet.notify_all();
    }

    // Room for a reply of `bytes` among the replies not yet read, made by letting other
    // connections go where the book says so.
    bool claimReply(std::size_t bytes)
    {
        std::vector<ServerBook::Id> evicted;
        bool room = false;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            room = server.book.replying(id, bytes, evicted);
        }
        server.closeEvicted(evicted);
        return room;
    }

    // Room for `bytes` more of a body among all bodies in progress (ServerBook::reserve), made
    // by letting other connections go where the book says so; one that waits for its turn is
    // told by the server's watch over the waiting bodies (roomGranted).
    ServerBook::Room claimBody(std::size_t bytes, bool mayWait)
    {
        std::vector<ServerBook::Id> evicted;
        ServerBook::Room room = ServerBook::Room::Refused;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            room = server.book.reserve(id, bytes, std::chrono::steady_clock::now(), mayWait, evicted);
            if (room == ServerBook::Room::Waiting)
                server.watchRoom();
        }
        server.closeEvicted(evicted);
        return room;
    }

    void onHead(const beast::error_code& error)
    {
        if (error)
        {
            finishWith(error);
            return;
        }
        const auto& head = parser->get();
        version = head.version();
        isHead = head.method() == http::verb::head;
        headFields = fieldCount(head);
        if (auto refused = headRefusal(head))
        {
            send(std::move(*refused), false);
            return;
        }
        if (auto refused = fieldRefusal(head, server.limits))
        {
            parser.reset();   // its fields go now, not with the connection
            send(std::move(*refused), false);
            return;
        }
        if (const auto length = parser->content_length(); length && *length > 0)
        {
            const auto room = claimBody(static_cast<std::size_t>(*length), true);
            if (room == ServerBook::Room::Refused)
            {
                send(busyResponse("other requests hold all the memory it gives to request bodies."), false);
                return;
            }
            if (room == ServerBook::Room::Waiting)
            {
                // Nothing more is read until its turn comes (roomGranted), for as long as a
                // whole request may wait for a worker; the timer holds the connection meanwhile.
                waitingForRoom = true;
                stream.expires_never();
                queueTimer.expires_after(server.limits.book.queueTime);
                queueTimer.async_wait([self = shared_from_this()](beast::error_code waited) {
                    if (!waited)
                        self->roomTimedOut();
                });
                return;
            }
        }
        readBodyAfterHead();
    }

    // It waited for room as long as a request may wait: 503, unless room came meanwhile (its
    // grant is on the way).
    void roomTimedOut()
    {
        if (phase != Phase::Reading || !waitingForRoom)
            return;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            if (!server.book.stopWaiting(id))
                return;
        }
        waitingForRoom = false;
        send(busyResponse("other requests held all the memory it gives to request bodies for "
                          + inSeconds(server.limits.book.queueTime) + "."),
             false);
    }

    void readBodyAfterHead()
    {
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
        parser->eager(true);
        parseBody();   // what came with the head, first
    }

    // Parses what the buffer holds. What the parser leaves there (part of a chunk-size line or
    // of the trailers) it has seen already: nothing moves the body on until more arrives.
    void parseBody()
    {
        while (buffer.size() > 0)
        {
            beast::error_code error;
            const std::size_t used = parser->put(buffer.data(), error);
            buffer.consume(used);
            if (error == http::error::need_more || (!error && used == 0 && !parser->is_done()))
                break;
            if (error)
            {
                finishWith(error);
                return;
            }
            if (parser->is_done())
            {
                dispatch();
                return;
            }
        }
        readSomeBody();
    }

    // The body a piece at a time from the socket, the book told before each read whether the
    // service waits for the caller (nothing on the socket yet; what the buffer holds is of no
    // use alone): a caller that keeps it waiting may be cut off to make room for another. Told
    // before every read from the socket, not once per parse: a body that stops part-way through
    // a chunk-size line keeps the service waiting as much as one that stops anywhere else.
    void readSomeBody()
    {
        const std::size_t room = beast::read_size(buffer, kReadBytes);
        if (room == 0)
        {
            finishWith(http::error::buffer_overflow);   // all a connection may hold unparsed
            return;
        }
        beast::error_code ignored;
        const bool awaited = stream.socket().available(ignored) == 0;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.book.reading(id, awaited, std::chrono::steady_clock::now());
        }
        stream.async_read_some(buffer.prepare(room), [self = shared_from_this()](beast::error_code error, std::size_t n) {
            self->buffer.commit(n);
            if (error == net::error::eof)
            {
                // The caller ended its side: the body is whole only when its end needs none.
                error = {};
                self->parser->put_eof(error);
                if (!error && !self->parser->is_done())
                    error = http::error::partial_message;
                if (!error)
                {
                    self->dispatch();
                    return;
                }
            }
            if (error)
                self->finishWith(error);
            else
                self->parseBody();
        });
    }

    // A read that failed: nothing to answer when the caller left or ran out of time, else
    // the refusal, and the connection ends.
    void finishWith(const beast::error_code& error)
    {
        if (overBudget)
        {
            send(busyResponse("other requests hold all the memory it gives to request bodies."), false);
            return;
        }
        if (error == beast::error::timeout || error == http::error::end_of_stream || error == net::error::eof
            || error == net::error::connection_reset || error == net::error::operation_aborted)
        {
            close();
            return;
        }
        send(refusalFor(error, server.limits), false);
    }

    // A whole request waits for a worker, with a deadline, while the connection is watched
    // for its caller hanging up.
    void dispatch()
    {
        if (phase == Phase::Closed)
            return;
        stream.expires_never();
        if (auto refused = endRefusal(parser->get(), headFields, server.limits))
        {
            parser.reset();
            send(std::move(*refused), false);
            return;
        }
        keepAlive = parser->get().keep_alive();
        auto request = std::make_unique<HttpRequest>(toRequest(parser->release()));
        const int lane = !server.waitsLong || server.waitsLong(*request) ? kLongLane : kQuickLane;
        bool queued = false;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            if (!server.stopping)
            {
                pending = std::move(request);
                queued = server.book.queue(id, lane, std::chrono::steady_clock::now());
                if (queued)
                    server.laneReady[lane].notify_one();
                else
                    pending.reset();
            }
        }
        if (!queued)
        {
            if (server.stopping)
                send(stoppingResponse(), false);
            else
                close();   // let go of to make room
            return;
        }
        phase = Phase::Awaiting;
        queueTimer.expires_after(server.limits.book.queueTime);
        queueTimer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error)
                self->takeBack([self] {
                    self->send(busyResponse("no worker was free for " + inSeconds(self->server.limits.book.queueTime) + "."),
                               false);
                });
        });
        watchCaller();
    }

    // Takes the request back from the queue and does `then`, unless a worker has it.
    template <typename Then>
    void takeBack(Then then)
    {
        if (phase != Phase::Awaiting)
            return;
        bool mine = false;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            mine = server.book.cancel(id);
            if (mine)
                pending.reset();
        }
        if (mine)
            then();
    }

    // A caller that hangs up while its request waits takes the request with it: nothing of it
    // is handled, let alone forwarded.
    void watchCaller()
    {
        stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
            if (error || self->phase != Phase::Awaiting)
                return;
            char byte = 0;
            const ssize_t n = ::recv(self->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0)
                return;   // more requests follow; its next reply will tell
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            {
                self->watchCaller();
                return;
            }
            self->takeBack([self] { self->close(); });
        });
    }

    void deliverAnyway(HttpResponse response)
    {
        queueTimer.cancel();
        beast::error_code ignored;
        stream.socket().cancel(ignored);
        send(std::move(response), false);
    }

    void send(HttpResponse response, bool keepOpen)
    {
        if (phase == Phase::Closed)
            return;   // let go of to make room, or stopped
        // Room among the replies not yet read (a reply to HEAD carries no body, a shared body
        // is no copy of its own), else the caller hears why it gets none.
        if (!isHead && response.sharedBody == nullptr && !claimReply(response.body.size()))
        {
            response = busyResponse("replies other callers have not read yet hold all the memory it gives to replies.");
            keepOpen = false;
            if (!claimReply(response.body.size()))
            {
                close();   // let go of to make room
                return;
            }
        }
        phase = Phase::Writing;
        replyBody = response.sharedBody != nullptr ? std::move(response.sharedBody)
                                                   : std::make_shared<const std::string>(std::move(response.body));
        reply = std::make_unique<http::response<http::span_body<const char>>>();
        reply->version(version);
        reply->result(static_cast<unsigned>(response.status));
        reply->set(http::field::server, "nemro-service");
        reply->set(http::field::content_type, response.contentType);
        reply->body() = { replyBody->data(), replyBody->size() };
        reply->keep_alive(keepOpen);
        reply->prepare_payload();
        // A reply to HEAD says how long the body would be and carries none.
        if (isHead)
            reply->body() = {};
        stream.expires_after(server.limits.writeTime);
        http::async_write(stream, *reply, [self = shared_from_this(), keepOpen](beast::error_code error, std::size_t) {
            {
                const std::lock_guard<std::mutex> lock(self->server.mutex);
                self->server.book.replied(self->id);
            }
            self->reply.reset();
            self->replyBody.reset();
            if (error)
                self->close();
            else if (keepOpen && !self->server.stopping)
                self->readHead();
            else
                self->linger();
        });
    }

    // Half-closes, then drops what the caller still sends for a short while.
    void linger()
    {
        if (phase == Phase::Closed)
            return;
        phase = Phase::Lingering;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.book.waiting(id);
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(server.limits.lingerTime);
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

    Impl& server;
    beast::tcp_stream stream;
    net::steady_timer queueTimer;
    beast::flat_buffer buffer;
    std::unique_ptr<Parser> parser;
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> chunkHeader;
    std::unique_ptr<http::response<http::empty_body>> continueReply;
    std::unique_ptr<http::response<http::span_body<const char>>> reply;
    std::shared_ptr<const std::string> replyBody;   // what `reply` points into, until it is written
    Phase phase = Phase::Reading;
    unsigned version = 11;
    std::size_t headFields = 0;   // the fields of the request's head, before any trailers
    bool keepAlive = false;
    bool isHead = false;
    bool overBudget = false;
    bool waitingForRoom = false;   // its head read, its body waits its turn for room
    bool forgotten = false;
    std::size_t drained = 0;
    char scratch[16384];
};

void HttpServer::Impl::closeEvicted(const std::vector<ServerBook::Id>& evicted)
{
    if (evicted.empty())
        return;
    std::vector<std::shared_ptr<Session>> victims;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const ServerBook::Id victim : evicted)
            if (const auto found = sessions.find(victim); found != sessions.end())
                if (auto session = found->second.lock())
                    victims.push_back(std::move(session));
    }
    for (const auto& session : victims)
        session->soon([](Session& s) { s.close(); });
}

void HttpServer::Impl::watchRoom()
{
    if (std::exchange(roomWatched, true))
        return;
    roomTimer.expires_after(kRoomWatchTime);
    roomTimer.async_wait([this](beast::error_code error) {
        if (!error)
            lookAtRoom();
        else
        {
            const std::lock_guard<std::mutex> lock(mutex);
            roomWatched = false;
        }
    });
}

void HttpServer::Impl::lookAtRoom()
{
    std::vector<ServerBook::Id> evicted;
    std::vector<std::shared_ptr<Session>> granted;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        roomWatched = false;
        for (const ServerBook::Id id : book.grantWaiting(std::chrono::steady_clock::now(), evicted))
            if (const auto found = sessions.find(id); found != sessions.end())
                if (auto session = found->second.lock())
                    granted.push_back(std::move(session));
        if (book.waitingForRoom() > 0 && !stopping)
            watchRoom();
    }
    closeEvicted(evicted);
    for (const auto& session : granted)
        session->soon([](Session& s) { s.roomGranted(); });
}

std::vector<std::shared_ptr<HttpServer::Impl::Session>> HttpServer::Impl::liveSessions()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<Session>> live;
    for (const auto& [number, weak] : sessions)
        if (auto session = weak.lock())
            live.push_back(std::move(session));
    return live;
}

bool HttpServer::Impl::waitForQuiet(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(mutex);
    return quiet.wait_until(lock, until, [this] { return open == 0; });
}

void HttpServer::Impl::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (error)
        {
            // Out of descriptors or memory: trying again at once would only spin.
            acceptRetry.expires_after(acceptDelay);
            acceptDelay = std::min(acceptDelay * 2, kAcceptRetryMost);
            acceptRetry.async_wait([this](beast::error_code e) {
                if (!e && acceptor.is_open())
                    accept();
            });
            return;
        }
        acceptDelay = kAcceptRetryFirst;
        admit(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::admit(tcp::socket socket)
{
    std::shared_ptr<Session> session;
    std::vector<ServerBook::Id> evicted;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const ServerBook::Id id = ++lastId;
        if (!stopping && book.open(id, evicted))
        {
            session = std::make_shared<Session>(*this, id, std::move(socket));
            sessions.emplace(id, session);
            ++open;
        }
    }
    closeEvicted(evicted);
    if (session == nullptr)
    {
        // Every connection has a whole request in progress: those end within their limits.
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    session->soon([](Session& s) { s.readHead(); });
}

void HttpServer::Impl::work(int lane)
{
    for (;;)
    {
        std::shared_ptr<Session> session;
        std::unique_ptr<HttpRequest> request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (session == nullptr)
            {
                if (shutDown)
                    return;
                if (const auto id = book.take(lane, std::chrono::steady_clock::now()))
                {
                    const auto found = sessions.find(*id);
                    session = found == sessions.end() ? nullptr : found->second.lock();
                    if (session != nullptr)
                        request = std::move(session->pending);
                    continue;
                }
                laneReady[lane].wait(lock);
            }
        }
        if (request == nullptr)
        {
            session->soon([](Session& s) { s.close(); });
            continue;
        }
        auto response = std::make_shared<HttpResponse>(handled(handler, *request));
        if (logger)
        {
            try
            {
                logger(*request, *response);
            }
            catch (...)
            {
            }
        }
        session->soon([response](Session& s) { s.deliver(std::move(*response)); });
    }
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, Logger logger, WaitsLong waitsLong)
    : impl(std::make_unique<Impl>(limits, std::move(handler), std::move(logger), std::move(waitsLong)))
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
    for (int i = 0; i < std::max(1, impl->limits.workers); ++i)
        impl->workerThreads.emplace_back([this] { impl->work(kLongLane); });
    if (impl->waitsLong)
        for (int i = 0; i < std::max(1, impl->limits.quickWorkers); ++i)
            impl->workerThreads.emplace_back([this] { impl->work(kQuickLane); });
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
    const auto begun = std::chrono::steady_clock::now();
    std::vector<ServerBook::Id> queued;
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        impl->stopping = true;
        queued = impl->book.cancelAll();
    }
    net::post(impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->acceptRetry.cancel();
    });
    {
        // Every use of the timer is under the lock.
        const std::lock_guard<std::mutex> lock(impl->mutex);
        impl->roomTimer.cancel();
    }
    for (const auto& session : impl->liveSessions())
    {
        const bool wasQueued = std::find(queued.begin(), queued.end(), session->id) != queued.end();
        session->soon([wasQueued](Impl::Session& s) { s.stopStep(wasQueued); });
    }
    if (!impl->waitForQuiet(begun + impl->limits.stopTime))
    {
        for (const auto& session : impl->liveSessions())
            session->soon([](Impl::Session& s) { s.abandon(); });
        const auto writeTime = std::max<std::chrono::milliseconds>(kStopWriteTime, impl->limits.stopTime / 2);
        if (!impl->waitForQuiet(std::chrono::steady_clock::now() + writeTime))
        {
            for (const auto& session : impl->liveSessions())
                session->soon([](Impl::Session& s) { s.close(); });
            impl->waitForQuiet(std::chrono::steady_clock::now() + kStopWriteTime);
        }
    }
    impl->io.stop();
    for (auto& thread : impl->ioThreads)
        thread.join();
    impl->ioThreads.clear();
}

} // namespace nemro::service
