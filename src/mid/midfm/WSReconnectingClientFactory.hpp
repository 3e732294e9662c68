#pragma once
// Reconnecting secure WebSocket link to one channel of the fiscal meter module: a named
// reconnecting client whose connections report to the owner's callbacks (opened, lost, data
// received) and which sends the owner's messages.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class Loop;
class LoggerLike;
}  // namespace framework
namespace net {
class TlsClientContext;
class WebSocketReconnectingClientFactory;
}  // namespace net

namespace mid {

class WSReconnectingClientFactory {
  public:
    using ConnectionCallback = std::function<void(const std::string& linkName)>;
    using LostCallback =
        std::function<void(const std::string& linkName, const std::string& reason)>;
    using RequestCallback =
        std::function<void(const std::string& linkName, const std::string& payload)>;

    struct Callbacks {
        ConnectionCallback connectionMadeCallback = {};
        LostCallback connectionLostCallback = {};
        RequestCallback requestCallback = {};
        std::shared_ptr<framework::LoggerLike> logger = nullptr;
    };

    WSReconnectingClientFactory(framework::Loop& loop, std::string url, std::string linkName,
                                Callbacks callbacks);
    ~WSReconnectingClientFactory();
    WSReconnectingClientFactory(const WSReconnectingClientFactory&) = delete;
    WSReconnectingClientFactory& operator=(const WSReconnectingClientFactory&) = delete;

    const std::string& url() const;
    const std::string& linkName() const { return linkName_; }
    // The subprotocols offered in the opening handshake (an empty entry offers nothing).
    const std::vector<std::string>& protocols() const;
    void addProtocol(std::string protocol);

    // The back-off starts again from its initial delay.
    void resetDelay();
    // Starts connecting (and reconnecting after every loss) with `tls` for the secure URL;
    // `timeout` bounds each connect.
    void connectWS(std::shared_ptr<const net::TlsClientContext> tls, double timeout);
    bool isConnecting() const;
    bool isConnected() const;
    unsigned connectionAttempts() const;
    // The context of the last connectWS (none before); for diagnostics and tests.
    const std::shared_ptr<const net::TlsClientContext>& tlsContext() const { return tls_; }
    // Sends one text message on the open connection; false when none is open.
    bool sendMessage(std::string payload);

    net::WebSocketReconnectingClientFactory& client() { return *client_; }

  private:
    class Protocol;
    class ProtocolType;
    std::string linkName_;
    Callbacks callbacks_;
    std::unique_ptr<net::WebSocketReconnectingClientFactory> client_;
    std::shared_ptr<ProtocolType> type_;
    std::shared_ptr<const net::TlsClientContext> tls_;
};

}  // namespace mid
