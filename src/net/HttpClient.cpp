/*
 * Runs one HTTP/1.1 exchange per connection as a coroutine on the Loop. The constructor splits the
 * base URL once; request() joins a path to it, connects, writes head and body together, and feeds
 * what it reads to a Beast parser until the answer is complete. One end time, fixed at the start,
 * bounds the exchange. Transport failures leave as HttpTransportError and a cancelled caller gets
 * operation_aborted, so the error paths must first work out which of the two happened.
 */
#include "net/HttpClient.hpp"

#include "framework/async/Loop.hpp"
#include "net/ClientStream.hpp"
#include "net/ConnectError.hpp"
#include "net/detail/StreamConnect.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <cctype>

// GCC 12 takes the coroutine frame's release through Asio's frame recycler (allocated by the
// frame's own operator new, freed by aligned_delete) for a mismatched pair once it inlines both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace net {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values other than EOF,
// and a header byte above 127 is negative where char is signed.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Nested awaitables share the cancellation state of their coroutine chain, so this sees a cancel
// aimed at the caller of request().
asio::awaitable<bool> coroutineCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

[[noreturn]] void throwAborted() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// Cuts the text from the left: scheme, authority up to the first slash, then base path. A path of
// "/api/" is kept as "/api" and a lone "/" as empty, because request() puts the joining slash in
// itself.
HttpUrl HttpUrl::parse(std::string_view url) {
    HttpUrl out;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        throw std::invalid_argument("not an http URL: '" + std::string(url) + "'");
    out.scheme = std::string(url.substr(0, schemeEnd));
    if (out.scheme != "http" && out.scheme != "https")
        throw std::invalid_argument("not an http URL: '" + std::string(url) + "'");
    std::string_view rest = url.substr(schemeEnd + 3);
    const auto pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    out.basePath = pathStart == std::string_view::npos ? "" : std::string(rest.substr(pathStart));
    while (!out.basePath.empty() && out.basePath.back() == '/') out.basePath.pop_back();
    std::string_view portText;
    // Colons inside a bracketed IPv6 literal separate no port, so the closing bracket ends the
    // host, which keeps its brackets. Only a colon and a port may follow.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("bad host in URL '" + std::string(url) + "'");
        out.host = std::string(authority.substr(0, close + 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                throw std::invalid_argument("bad host in URL '" + std::string(url) + "'");
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) throw std::invalid_argument("no host in URL '" + std::string(url) + "'");
    out.port = out.scheme == "https" ? 443 : 80;
    // A colon with nothing after it leaves the scheme's default port in place.
    if (!portText.empty()) {
        unsigned value = 0;
        for (char c : portText) {
            // Testing the value before it grows keeps it from overflowing: it is at most 65535 *
            // 10 + 9 after a step. "700000" is refused here at its sixth digit, "70000" by the
            // check after the loop.
            if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535)
                throw std::invalid_argument("bad port in URL '" + std::string(url) + "'");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535)
            throw std::invalid_argument("bad port in URL '" + std::string(url) + "'");
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

// url_ is parsed from the member baseUrl_, as the parameter has been moved from by then. This
// relies on baseUrl_ being declared before url_.
HttpClient::HttpClient(framework::Loop& loop, std::string baseUrl, HttpClientOptions options)
    : loop_(loop), baseUrl_(std::move(baseUrl)), url_(HttpUrl::parse(baseUrl_)),
      options_(std::move(options)) {
    if (url_.scheme == "https" && !options_.tls)
        throw std::invalid_argument("https URL '" + baseUrl_ + "' without a TLS context");
}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpResponse> HttpClient::request(std::string method, std::string path,
                                                  std::string body, std::string contentType) {
    // With base path "/api", both "status" and "/status" give "/api/status"; an empty path gives
    // "/api/".
    const std::string target = url_.basePath + (path.empty() || path.front() != '/' ? "/" : "") +
                               path;
    const std::string what = method + " " + baseUrl_ + path;
    const double deadlineAt = loop_.monotonic() + options_.timeout;
    // Counts the exchange for as long as the coroutine frame lives, so a return, an exception and
    // a destroyed frame all count it down. It shares ownership of the counter, which may thus
    // outlive the client.
    struct Counted {
        explicit Counted(std::shared_ptr<std::size_t> c) : count(std::move(c)) { ++*count; }
        ~Counted() { --*count; }
        std::shared_ptr<std::size_t> count;
    } counted(inFlight_);

    std::unique_ptr<ClientStream> stream;
    std::optional<std::string> connectFailure;
    try {
        auto connecting = ClientStream::connect(loop_, url_.host, url_.port,
                                                url_.scheme == "https" ? options_.tls : nullptr,
                                                options_.timeout);
        stream = co_await std::move(connecting);
    } catch (const ConnectError& e) {
        // Only noted here, since a catch handler may not contain co_await and the cancellation
        // check below has to come before the failure is reported.
        connectFailure = e.what();
    }
    // A connect cut short by cancelling the caller is a cancellation, not a transport failure.
    if (co_await coroutineCancelled()) throwAborted();
    if (connectFailure) throw HttpTransportError(what + ": " + *connectFailure);

    ClientStream* raw = stream.get();
    // Gets only what the connect left of the timeout: after 3 of 10 seconds, 7 remain. Being
    // declared after the stream, it is destroyed first, so the raw pointer in its callback does
    // not dangle.
    detail::Deadline deadline(loop_, std::max(0.0, deadlineAt - loop_.monotonic()),
                              [raw] { raw->close(); });

    std::string head = method + " " + target + " HTTP/1.1\r\nHost: " +
                       detail::endpointText(url_.host, url_.port) +
                       "\r\nConnection: close\r\nAccept: application/json, text/plain\r\n";
    // POST and PUT state a length even for an empty body, so that the server sees "Content-Length:
    // 0" rather than no length at all.
    if (!body.empty() || method == "POST" || method == "PUT") {
        if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    head += body;

    http::response_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(options_.maxHeaderSize, UINT32_MAX)));
    parser.body_limit(options_.maxBodySize);
    // An answer to HEAD may announce a Content-Length but carries no body; without this the parser
    // would wait for one.
    if (method == "HEAD") parser.skip(true);

    // An expired deadline closes the stream, which then shows up as some read or write error.
    // Asking the deadline first reports the time-out instead of that side effect.
    auto failure = [&](const std::string& text) -> HttpTransportError {
        if (deadline.expired())
            return HttpTransportError(what + ": no complete answer within " +
                                      std::to_string(static_cast<int>(options_.timeout)) + " s");
        return HttpTransportError(what + ": " + text);
    };

    try {
        auto writing = stream->write(head);
        co_await std::move(writing);
        // Bytes received but not yet consumed by the parser, such as a header line split between
        // two reads.
        std::string pending;
        std::array<char, 4096> chunk{};
        while (!parser.is_done()) {
            auto reading = stream->readSome(chunk.data(), chunk.size());
            const std::size_t n = co_await std::move(reading);
            boost::system::error_code ec;
            if (n == 0) {
                // A body that ends at the close ends only at a TLS stream's own close.
                if (stream->endedWithoutCloseNotify())
                    throw failure("TLS stream ended without close_notify before the answer was "
                                  "complete");
                if (!parser.got_some())
                    throw failure("connection closed before the answer was complete");
                // An answer with neither a length nor chunked coding ends when the connection
                // closes, and this tells the parser so. One cut short of its announced length
                // gives an error instead.
                parser.put_eof(ec);
                if (ec || !parser.is_done())
                    throw failure("connection closed before the answer was complete");
                break;
            }
            pending.append(chunk.data(), n);
            std::size_t offset = 0;
            // One put() may stop before the end of its input, for instance after the header, so
            // the rest is offered again until the parser is done or needs more.
            while (offset < pending.size() && !parser.is_done()) {
                const std::size_t used =
                    parser.put(asio::buffer(pending.data() + offset, pending.size() - offset), ec);
                offset += used;
                // Not a failure: the unconsumed tail stays in pending and is parsed again together
                // with the next read.
                if (ec == http::error::need_more) {
                    ec = {};
                    break;
                }
                if (ec) throw failure("malformed answer: " + ec.message());
            }
            pending.erase(0, offset);
        }
    } catch (const boost::system::system_error& e) {
        // The order counts: a close by the deadline can also surface as operation_aborted, and
        // must be reported as a time-out. Any other abort is passed on as a cancellation. An
        // HttpTransportError thrown above is no system_error and passes this handler by.
        if (deadline.expired()) throw failure(e.what());
        if (e.code() == asio::error::operation_aborted) throw;
        throw failure(e.code().message());
    }
    deadline.disarm();
    stream->close();

    auto message = parser.release();
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    response.reason = std::string(message.reason());
    for (const auto& field : message)
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = std::move(message.body());
    co_return response;
}

}  // namespace net
