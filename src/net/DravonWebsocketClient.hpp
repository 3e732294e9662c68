#pragma once
// The control hub's WebSocket client, one per hub client (a power stack, the consumers of a
// charge box). The constructor does not connect: startConnection() connects to
// "ws://<serverIp>:<serverPort>/<client id>" with the credential of its id under `secret`,
// trying again every `reconnectInterval` seconds until it succeeds, and sends the boot
// notification as the first message. A hub that refuses the credential for its time
// ("Dravon-Time") is tried again at once with a credential of that time, when it lies within
// MAX_HUB_CLOCK_OFFSET of the client's own clock.
//
// Every received message goes to `onMessageCallback` (type name, field map, response flag),
// one after the other, on the loop; a failing callback is logged. When an established link is
// lost, `connectionLossHandler` is called once, after which startConnection() may be called
// again. sendMessage() never throws: it tells whether the message was written; while the link is
// down a message is not sent (with a warning once per outage), so nothing piles up here during a
// long outage: a caller that must not lose a record keeps it until it was written.
//
// Keep-alive: a ping every `keepAliveInterval` seconds; a link on which nothing arrived for
// `idleTimeout` seconds counts as lost. All time is loop time.

#include "net/DravonWebsocketClientInterface.hpp"
#include "net/DravonWebsocketData.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace framework {
class Loop;
}

namespace net {

struct DravonWebsocketClientOptions {
    using MessageCallback = std::function<boost::asio::awaitable<void>(
        std::string msgType, nlohmann::ordered_json payload, bool isResponse)>;

    std::string serverIp = std::string(DravonWebsocketData::DEFAULT_SERVER_IP);
    std::uint16_t serverPort = DravonWebsocketData::DEFAULT_SERVER_PORT;
    std::function<void()> connectionLossHandler = nullptr;
    MessageCallback onMessageCallback = nullptr;
    std::string loggerName = "DravonWebsocketClient";
    double reconnectInterval = 5.0;
    // 0 disables the pings and the idle check.
    double keepAliveInterval = 10.0;
    double idleTimeout = 30.0;
    std::size_t maxMessageSize = 1024 * 1024;
    std::string secret = std::string(DravonWebsocketData::DEFAULT_SECRET);
};

class DravonWebsocketClient : public DravonWebsocketClientInterface {
  public:
    DravonWebsocketClient(framework::Loop& loop, std::string clientId,
                          DravonWebsocketClientOptions options = {});
    // Closes the link without calling the loss handler.
    ~DravonWebsocketClient() override;
    DravonWebsocketClient(const DravonWebsocketClient&) = delete;
    DravonWebsocketClient& operator=(const DravonWebsocketClient&) = delete;

    using DravonWebsocketClientInterface::startConnection;

    bool isConnected() const override;
    boost::asio::awaitable<bool> startConnection(DravonMessage bootNotification) override;
    boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) override;

    // Drops the link as if it were lost (the loss handler is called).
    void closeConnection();
    const std::string& clientId() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
