#pragma once
// The control hub's WebSocket server: clients connect to "ws://<host>:<port>/<client id>" and
// exchange DravonMessages (see DravonWireFormat). The server knows each client by its id and
// the address it connected from.
//
// Admission: a client on another host (its address is not the one it connected to) is
// refused (403) while `secret` is the built-in one, and so is one that names a `reservedClients`
// id. Otherwise an upgrade is accepted only with a credential of its client id under `secret`
// (see DravonWireFormat) made within CREDENTIAL_WINDOW seconds of the hub's time (its wall
// clock) and not taken before, and only while no connection of that id is open: a second one is
// refused, the first stays. A refusal of the credential (401) names the hub's time in
// "Dravon-Time" (Unix milliseconds), so a client whose clock differs can follow the hub's. The
// upgrade request is read with bounded header and no body. At most `maxConnections` connections
// are held: when full, a new connection takes the place of the oldest one still in its upgrade,
// or is closed when all are admitted clients (one log line when the limit is reached). Of these
// places, one is kept for each client `reservedClients` names that is not connected: other
// clients are refused (503) rather than take it. Every refused upgrade is one log line; a
// failing accept (out of descriptors) pauses the accept loop.
//
// The messages of one client are handled one after the other, each by the protocol callback
// registered for its type; a message the callback returns goes back as the response. A failing
// callback is logged and the connection stays up. When a connection drops, the
// connection-loss callbacks run after its last message was handled; when a client connects,
// the connected callbacks run before its first message is handled.
//
// Keep-alive: every `keepAliveInterval` seconds a ping goes to each client; a connection on
// which nothing arrived for `idleTimeout` seconds is closed. All time is loop time.

#include "net/DravonWebsocketData.hpp"
#include "net/DravonWebsocketServerInterface.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace framework {
class Loop;
}

namespace net {

struct DravonWebsocketServerOptions {
    std::string host = std::string(DravonWebsocketData::DEFAULT_SERVER_IP);
    // 0: any free port (see port()).
    std::uint16_t port = DravonWebsocketData::DEFAULT_SERVER_PORT;
    std::string loggerName = "DravonWebsocketServer";
    // 0 disables the pings and the idle check.
    double keepAliveInterval = 10.0;
    double idleTimeout = 30.0;
    // Seconds a new connection has to complete its upgrade.
    double handshakeTimeout = 10.0;
    std::size_t maxMessageSize = 1024 * 1024;
    std::string secret = std::string(DravonWebsocketData::DEFAULT_SECRET);
    std::size_t maxConnections = DravonWebsocketData::DEFAULT_MAX_CONNECTIONS;
    // The device's own clients (its control process, switch matrices, stacks).
    std::vector<std::string> reservedClients = {};
};

class DravonWebsocketServer : public DravonWebsocketServerInterface {
  public:
    explicit DravonWebsocketServer(framework::Loop& loop,
                                   DravonWebsocketServerOptions options = {});
    ~DravonWebsocketServer() override;
    DravonWebsocketServer(const DravonWebsocketServer&) = delete;
    DravonWebsocketServer& operator=(const DravonWebsocketServer&) = delete;

    // Binds and starts accepting; throws boost::system::system_error when the address cannot be
    // bound.
    void start();
    // Closes the listener and every connection; no callback runs afterwards.
    void stop();
    // The bound port (after start()).
    std::uint16_t port() const;
    // Ids of the clients connected now, in the order they connected.
    std::vector<std::string> connectedClients() const;

    void addProtocolCallback(ProtocolCallback callback,
                             std::vector<std::string> messageTypes) override;
    void addConnectionLostCallback(ClientCallback callback) override;
    void addClientConnectedCallback(ClientCallback callback) override;
    boost::asio::awaitable<void> sendMessage(std::string clientId, std::string messageType,
                                             Json payload) override;
    std::string getClientHost(const std::string& clientId) const override;
    bool isClientConnected(const std::string& clientId) const override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
