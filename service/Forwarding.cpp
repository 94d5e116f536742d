#include "service/Forwarding.h"

#include "engine/platform/Utf8.h"
#include "service/HttpServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

namespace nemro::service
{

namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::span_body<const char>>;

// Interim replies (100 Continue and the like) read before the reply itself, at most.
constexpr int kMaxInterimReplies = 4;

struct Address
{
    bool secure = false;
    std::string host;        // a name or an IP address, without brackets
    std::string port;
    std::string authority;   // for the Host header: the host and port as the address gives them
    std::string target;      // "/v1/chat/completions", with its query
};

// The upstream setting, checked when the settings were read: http or https, a host, perhaps a
// port, a path and a query.
std::optional<Address> splitAddress(const std::string& address)
{
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    std::string scheme = address.substr(0, schemeEnd);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Address split;
    split.secure = scheme == "https";
    if (!split.secure && scheme != "http")
        return std::nullopt;
    const auto hostStart = schemeEnd + 3;
    const auto pathStart = address.find_first_of("/?#", hostStart);
    split.authority = address.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    if (pathStart != std::string::npos)
        split.target = address.substr(pathStart, address.find('#', pathStart) - pathStart);
    if (split.target.empty() || split.target.front() != '/')
        split.target.insert(0, "/");

    const std::string& authority = split.authority;
    std::string port;
    if (!authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find(']');
        if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':'))
            return std::nullopt;
        split.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size())
            port = authority.substr(close + 2);
    }
    else
    {
        const auto colon = authority.rfind(':');
        split.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (port.empty())
        port = split.secure ? "443" : "80";
    if (split.host.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(port) < 1 || std::stoi(port) > 65535)
        return std::nullopt;
    split.port = port;
    return split;
}

// Runs one asynchronous operation of a stream on the calling thread to its end, which the
// stream's deadline brings at the latest; its error.
template <typename Start>
beast::error_code finish(net::io_context& io, Start start)
{
    beast::error_code result = net::error::operation_aborted;
    start([&result](const beast::error_code& error, auto&&...) { result = error; });
    io.restart();
    io.run();
    return result;
}

UpstreamReply outcome(UpstreamReply::Outcome what, std::string why = {})
{
    UpstreamReply reply;
    reply.outcome = what;
    reply.why = std::move(why);
    return reply;
}

UpstreamReply notConnected(const beast::error_code& error)
{
    if (error == beast::error::timeout)
        return outcome(UpstreamReply::Outcome::TimedOut);
    return outcome(UpstreamReply::Outcome::Unreachable, "the connection failed");
}

UpstreamReply notSecured(const beast::error_code& error)
{
    if (error == beast::error::timeout)
        return outcome(UpstreamReply::Outcome::TimedOut);
    if (error.category() == net::error::get_ssl_category()
        && ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED)
        return outcome(UpstreamReply::Outcome::Unreachable, "its certificate could not be verified");
    return outcome(UpstreamReply::Outcome::Unreachable, "no secure connection could be made");
}

// What the upstream did when its reply could not be read, in words.
UpstreamReply unreadable(const beast::error_code& error, bool gotSome)
{
    using Outcome = UpstreamReply::Outcome;
    if (error == beast::error::timeout)
        return outcome(Outcome::TimedOut);
    if (error == http::error::header_limit)
        return outcome(Outcome::TooLarge, "sent a reply head larger than " + std::to_string(kMaxUpstreamHeadBytes >> 10) + " KiB");
    if (error == http::error::body_limit)
        return outcome(Outcome::TooLarge, "sent a reply larger than " + std::to_string(kMaxUpstreamBodyBytes >> 20) + " MiB");
    if (error == http::error::buffer_overflow)
        return outcome(Outcome::TooLarge, "sent a chunk-size line or trailers larger than "
                                              + std::to_string(kMaxUpstreamHeadBytes >> 10) + " KiB");
    if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension)
        return outcome(Outcome::Unusable, "sent a chunked reply whose chunks cannot be read");
    if (error == http::error::bad_content_length)
        return outcome(Outcome::Unusable, "sent a reply with a Content-Length that cannot be read");
    if (error == http::error::bad_transfer_encoding)
        return outcome(Outcome::Unusable, "sent a reply with a Transfer-Encoding the service does not read");
    if (error == http::error::end_of_stream || !gotSome)
        return outcome(Outcome::Unusable, "closed the connection without a reply");
    if (error == http::error::partial_message || error.category() != http::make_error_code(http::error::bad_version).category())
        return outcome(Outcome::Unusable, "closed the connection before its reply was complete");
    return outcome(Outcome::Unusable, "sent a reply that is not HTTP");
}

std::string_view view(beast::string_view text)
{
    return { text.data(), text.size() };
}

// A coding an upstream named, in a message: only the registered names, never the upstream's own
// words, which could hold a key (the service's, which it sent) that a caller would read.
std::string shownCoding(std::string_view coding)
{
    for (const char* known : { "identity", "chunked", "gzip", "x-gzip", "deflate", "compress", "x-compress", "br", "zstd" })
        if (sameFieldName(coding, known))
            return known;
    return "(unknown)";
}

// Why an upstream's reply cannot be passed on as it came, or nothing. The service asks for the
// reply as it is: one it cannot read as such (compressed, say) could carry a key that no check
// of the service sees. So every Content-Encoding field of the whole reply (its head's and, once
// the parser has added them, a chunked reply's trailers'; any number of them, in any case and
// spacing, each a list) may name no coding but the identity, and the transfer codings of all
// its Transfer-Encoding fields together may be none or chunked alone, which the parser takes off.
std::optional<std::string> codingRefusal(const http::fields& fields)
{
    std::string transfer;   // the first few, for the message
    std::size_t transfers = 0;
    bool onlyChunked = true;
    for (const auto& field : fields)
    {
        const auto name = view(field.name_string());
        const bool content = sameFieldName(name, "Content-Encoding");
        if (!content && !sameFieldName(name, "Transfer-Encoding"))
            continue;
        for (const std::string_view coding : listElements(view(field.value())))
        {
            if (content && !sameFieldName(coding, "identity"))
                return "sent its reply in the content coding " + shownCoding(coding) + ", which the service does not read";
            if (content)
                continue;
            onlyChunked = onlyChunked && transfers == 0 && sameFieldName(coding, "chunked");
            if (++transfers <= 4)
                transfer.append(transfers == 1 ? "" : ", ").append(transfers == 4 ? "..." : shownCoding(coding));
        }
    }
    if (onlyChunked)
        return std::nullopt;
    return "sent its reply in the transfer codings " + transfer + ", which the service does not read";
}

// Reads a reply into `parser`: its head first, then the rest. Read at once, eagerly (as
// async_read reads), Beast 1.74 loses the error of a head whose Content-Length is over the
// body limit when body bytes came with the head, and goes on to read a body of any length.
template <typename Stream>
beast::error_code readReply(net::io_context& io, Stream& stream, beast::flat_buffer& buffer,
                            http::response_parser<http::string_body>& parser)
{
    beast::error_code error = finish(io, [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
    if (!error && !parser.is_done())
        error = finish(io, [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    return error;
}

// The request on a connected stream (plain or TLS), and the reply.
template <typename Stream>
UpstreamReply exchange(net::io_context& io, Stream& stream, const Request& request)
{
    beast::error_code error = finish(io, [&](auto done) { http::async_write(stream, request, std::move(done)); });
    if (error == beast::error::timeout)
        return outcome(UpstreamReply::Outcome::TimedOut);
    // After a failed write a reply may still be there to read (a refusal before the whole body).
    // What has been read and not parsed yet (a head, a chunk-size line with its extensions, the
    // trailers) takes no more than a head may.
    beast::flat_buffer buffer(kMaxUpstreamHeadBytes);
    for (int interim = 0;; ++interim)
    {
        http::response_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(kMaxUpstreamHeadBytes));
        parser.body_limit(kMaxUpstreamBodyBytes);
        error = readReply(io, stream, buffer, parser);
        // A TLS peer that ends a reply by closing may skip the closing message.
        if (error == ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof())
        {
            error = {};
            parser.put_eof(error);
        }
        if (error)
            return unreadable(error, parser.got_some());
        auto& message = parser.get();
        const unsigned status = message.result_int();
        if (status >= 100 && status < 200 && status != 101 && interim < kMaxInterimReplies)
            continue;
        // Read whole, trailers and all: no byte of it is passed on before this.
        if (auto refused = codingRefusal(message))
            return outcome(UpstreamReply::Outcome::Unusable, std::move(*refused));
        UpstreamReply reply = outcome(UpstreamReply::Outcome::Answered);
        reply.status = static_cast<int>(status);
        const auto type = message[http::field::content_type];
        reply.contentType.assign(type.data(), type.size());
        reply.body = std::move(message.body());
        return reply;
    }
}

} // namespace

std::string shownAddress(const std::string& address)
{
    const auto scheme = address.find("://");
    const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    std::string shown = address.substr(0, address.find_first_of("?#", hostStart));
    const auto authority = std::string_view(shown).substr(hostStart, shown.find('/', hostStart) - hostStart);
    if (const auto user = authority.rfind('@'); user != std::string_view::npos)
        shown.erase(hostStart, user + 1);
    return shown;
}

std::string hostOf(const std::string& address)
{
    const auto start = address.find("://");
    const std::string rest = start == std::string::npos ? address : address.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::string jsonUnescaped(const std::string& text)
{
    auto hex4 = [&text](std::size_t at) -> long {
        if (at + 4 > text.size()
            || !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return -1;
        return std::stol(text.substr(at, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c != 'u' || hex4(i + 1) < 0)
        {
            static const std::string from = "bfnrt", to = "\b\f\n\r\t";
            const auto simple = from.find(c);
            out += simple == std::string::npos ? c : to[simple];
            continue;
        }
        long point = hex4(i + 1);
        i += 4;
        if (point >= 0xd800 && point < 0xdc00 && i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u'
            && hex4(i + 3) >= 0xdc00 && hex4(i + 3) < 0xe000)
        {
            point = 0x10000 + ((point - 0xd800) << 10) + (hex4(i + 3) - 0xdc00);
            i += 6;
        }
        nemro::platform::appendUtf8(out, static_cast<char32_t>(point));
    }
    return out;
}

namespace
{
// postToUpstream, which may throw where the system has no resources left.
UpstreamReply post(const std::string& endpoint, const std::string& key, const std::string& body, int timeoutSeconds)
{
    const auto address = splitAddress(endpoint);
    if (!address)
        return outcome(UpstreamReply::Outcome::Unreachable, "its address could not be used");
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);

    Request request { http::verb::post, address->target, 11 };
    request.set(http::field::host, address->authority);
    request.set(http::field::user_agent, "nemro-service");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json");
    request.set(http::field::accept_encoding, "identity");
    if (!key.empty())
        request.set(http::field::authorization, "Bearer " + key);
    request.keep_alive(false);
    request.body() = { body.data(), body.size() };
    request.prepare_payload();

    net::io_context io(1);
    beast::error_code error;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(address->host, address->port, error);
    if (error)
        return outcome(UpstreamReply::Outcome::Unreachable, "its name could not be found");
    if (Clock::now() >= deadline)
        return outcome(UpstreamReply::Outcome::TimedOut);

    // One deadline from here to the reply's last byte: every step below ends by it.
    if (!address->secure)
    {
        beast::tcp_stream stream(io);
        stream.expires_at(deadline);
        error = finish(io, [&](auto done) { stream.async_connect(endpoints, std::move(done)); });
        if (error)
            return notConnected(error);
        return exchange(io, stream, request);
    }

    ssl::context tls(ssl::context::tls_client);
    tls.set_default_verify_paths(error);
    tls.set_verify_mode(ssl::verify_peer, error);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    // The name the certificate must carry, and (for a name, not an address) the server name.
    stream.set_verify_callback(ssl::host_name_verification(address->host), error);
    beast::error_code notAnAddress;
    net::ip::make_address(address->host, notAnAddress);
    // SSL_set_tlsext_host_name, without the macro's C cast.
    if (notAnAddress
        && SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(address->host.c_str()))
               != 1)
        return outcome(UpstreamReply::Outcome::Unreachable, "no secure connection could be made");
    beast::get_lowest_layer(stream).expires_at(deadline);
    error = finish(io, [&](auto done) { beast::get_lowest_layer(stream).async_connect(endpoints, std::move(done)); });
    if (error)
        return notConnected(error);
    error = finish(io, [&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
    if (error)
        return notSecured(error);
    return exchange(io, stream, request);
}
} // namespace

UpstreamReply upstreamReplyFrom(std::string_view bytes, std::size_t readSize)
{
    net::io_context io(1);
    // A connection whose far end has sent `bytes` and closed (what is written to it is lost).
    beast::test::stream stream(io);
    if (readSize > 0)
        stream.read_size(readSize);
    stream.append({ bytes.data(), bytes.size() });
    stream.close_remote();
    static constexpr char kBody[] = "{}";
    Request request { http::verb::post, "/v1/chat/completions", 11 };
    request.body() = { kBody, sizeof kBody - 1 };
    request.prepare_payload();
    return exchange(io, stream, request);
}

UpstreamReply postToUpstream(const std::string& endpoint, const std::string& key, const std::string& body,
                             int timeoutSeconds)
{
    try
    {
        return post(endpoint, key, body, timeoutSeconds);
    }
    catch (const boost::system::system_error& failure)
    {
        // What an exchange needs before it connects (its event queue, a TLS context) could
        // not be made: out of descriptors, most likely.
        return outcome(UpstreamReply::Outcome::Unreachable,
                       "the service could not open a connection to it (" + failure.code().message() + ")");
    }
}

} // namespace nemro::service
