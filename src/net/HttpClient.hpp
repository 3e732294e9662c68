#pragma once
// A small asynchronous HTTP/1.1 client on the process loop: one exchange per connection
// (ClientStream, plain or TLS), answers read with a bounded header and body, and one deadline
// on the Loop's clock for the whole exchange (connect, request, answer).
//
//   net::HttpClient client(loop, "http://192.168.0.10:8080", {.timeout = 10});
//   auto answer = co_await client.request("GET", "/v2/status");
//
// Anything that is not a complete HTTP answer (connection refused or reset, a time-out, a
// malformed answer, one past the size bounds) is an HttpTransportError; every answer, whatever
// its status code, is an HttpResponse. Cancelling the awaiting coroutine cancels the exchange
// with operation_aborted, never with an HttpTransportError.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class Loop;
}

namespace net {

class TlsClientContext;

class HttpTransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), none when absent.
    std::optional<std::string> header(std::string_view name) const;
};

// "http://host:port/base" split up; the port defaults to 80 (http) or 443 (https).
struct HttpUrl {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string basePath;

    // std::invalid_argument for anything but an http or https URL with a host.
    static HttpUrl parse(std::string_view url);
};

struct HttpClientOptions {
    // Seconds for one whole exchange.
    double timeout = 10.0;
    std::size_t maxHeaderSize = 16 * 1024;
    std::size_t maxBodySize = 1024 * 1024;
    // For https URLs: the TLS context of the server.
    std::shared_ptr<const TlsClientContext> tls;
};

class HttpClient {
  public:
    // std::invalid_argument for a URL HttpUrl::parse refuses, or https without a TLS context.
    HttpClient(framework::Loop& loop, std::string baseUrl, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }
    const HttpClientOptions& options() const { return options_; }
    // Exchanges started and not yet ended (diagnostics; tests wait for 0 between clock steps).
    std::size_t inFlight() const { return *inFlight_; }

    // One exchange: `method` on the base path + `path`, with `body` (sent with `contentType`
    // and its length when not empty).
    boost::asio::awaitable<HttpResponse> request(std::string method, std::string path,
                                                 std::string body = {},
                                                 std::string contentType = {});

  private:
    framework::Loop& loop_;
    std::string baseUrl_;
    HttpUrl url_;
    HttpClientOptions options_;
    std::shared_ptr<std::size_t> inFlight_ = std::make_shared<std::size_t>(0);
};

}  // namespace net
