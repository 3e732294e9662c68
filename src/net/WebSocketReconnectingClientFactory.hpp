#pragma once
// A WebSocket client (ws and wss) that keeps one connection to its server up: it offers the
// subprotocols and sends the header set in every opening handshake, builds one protocol
// instance per connection, keeps the connection alive with pings (a ping without pong in time
// fails the connection), bounds the opening handshake in time, and after every lost or failed
// connection waits initialDelay * factor^n seconds (n = failed attempts since the last
// connection), never more than maxDelay, spread by the fraction jitter, then tries again. All
// time runs on the Loop's clock.
//
//   auto factory = std::make_shared<WebSocketReconnectingClientFactory>(
//       loop, "wss://cs.example.com/ocpp/CP1", std::vector<std::string>{"ocpp1.6"}, headers);
//   factory->protocol = myProtocolType;
//   factory->setProtocolOptions({.autoPingInterval = 60, .autoPingTimeout = 10});
//   factory->connect(tlsContext, 30.0);

#include "net/WebSocketProtocolType.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framework {
class Loop;
class LoggerLike;
}  // namespace framework

namespace net {

class TlsClientContext;

// Extra header fields of the opening handshake, in order.
using HeaderSet = std::vector<std::pair<std::string, std::string>>;

struct WebSocketProtocolOptions {
    // Seconds between keep-alive pings; none or 0: no pings.
    std::optional<double> autoPingInterval = std::nullopt;
    // Seconds a ping may wait for its pong; none or 0: no limit.
    std::optional<double> autoPingTimeout = std::nullopt;
    // true: a failed connection is dropped at once; false: closed with a closing handshake
    // (dropped when that does not finish within closeHandshakeTimeout).
    std::optional<bool> failByDrop = std::nullopt;
    // Seconds allowed for the opening handshake once TCP (and TLS) are up; none or 0: no limit.
    std::optional<double> openHandshakeTimeout = std::nullopt;
    std::optional<double> closeHandshakeTimeout = std::nullopt;
    // Largest message accepted from the server, bytes.
    std::optional<std::size_t> maxMessageSize = std::nullopt;
};

class WebSocketReconnectingClientFactory {
  public:
    // std::invalid_argument for a URL that is not ws:// or wss:// with a host, and for header
    // fields that could not travel in a handshake.
    WebSocketReconnectingClientFactory(framework::Loop& loop, std::string url,
                                       std::vector<std::string> protocols = {},
                                       std::optional<HeaderSet> headers = std::nullopt);
    // Stops trying and drops the connection (the protocol is not told).
    ~WebSocketReconnectingClientFactory();
    WebSocketReconnectingClientFactory(const WebSocketReconnectingClientFactory&) = delete;
    WebSocketReconnectingClientFactory& operator=(const WebSocketReconnectingClientFactory&) =
        delete;

    // Parsed from the URL.
    const std::string& host() const;
    std::uint16_t port() const;
    bool isSecure() const;
    // Path and query ("/" when the URL has none).
    const std::string& resource() const;

    // Session parameters of the next connection.
    const std::string& url() const;
    const std::optional<std::string>& origin() const;
    const std::vector<std::string>& protocols() const;
    const std::optional<std::string>& useragent() const;
    const std::optional<HeaderSet>& headers() const;
    const std::optional<std::string>& proxy() const;
    // Replaces all six for the next connection. A proxy is not supported: std::invalid_argument
    // for a non-empty one (as for a bad URL or header).
    void setSessionParameters(std::string url, std::optional<std::string> origin,
                              std::vector<std::string> protocols,
                              std::optional<std::string> useragent,
                              std::optional<HeaderSet> headers, std::optional<std::string> proxy);
    // Adds a subprotocol to offer (an empty one is kept in the list but not offered).
    void addProtocol(std::string protocol);

    // Sets the options that are given; the others keep their values.
    void setProtocolOptions(const WebSocketProtocolOptions& options);
    const WebSocketProtocolOptions& protocolOptions() const;

    // Back-off; read at every retry.
    double initialDelay = 1.0;
    double maxDelay = 3600.0;
    double factor = 2.7182818284590451;
    double jitter = 0.11962656472;
    // The wait before retry n without jitter.
    double retryDelay(unsigned attempt) const;

    // Whether protocols should log every frame (they decide how, and what to mask).
    bool logFrames = false;
    std::shared_ptr<WebSocketProtocolType> protocol;
    std::shared_ptr<framework::LoggerLike> logger;

    // Starts connecting in the background and keeps connecting until stopTrying. `tls` is used
    // for a wss URL (required then); `timeout` bounds each TCP connect with its TLS handshake.
    void connect(std::shared_ptr<const TlsClientContext> tls, double timeout);
    // The next retry waits initialDelay again.
    void resetDelay();
    // Ends trying and drops the connection; the protocol is not told.
    void stopTrying();
    // Ends trying; an open connection ends with a closing handshake (`code`, `reason`) and is
    // dropped when the server's close has not come within closeHandshakeTimeout. `ended` is
    // called once nothing of the connection is left (at once, on the loop, without one). The
    // protocol is not told.
    void closeAndStopTrying(int code, std::string reason, std::function<void()> ended);
    // Disrupted: the connection is dropped and no attempt is made until the disruption ends
    // (then an attempt follows at once).
    void setDisrupted(bool disrupted);
    bool bIsDisrupted() const;

    bool isConnecting() const;
    // True while an attempt is under way: TCP connect, TLS and the opening handshake.
    bool isOpening() const;
    // True while a connection is open.
    bool isConnected() const;
    // TCP connect attempts made (diagnostics and tests).
    unsigned connectionAttempts() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace net
