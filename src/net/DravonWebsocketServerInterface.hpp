#pragma once
// What the control hub's components use of the hub WebSocket server (DravonWebsocketServer;
// fakes in tests implement the same).

#include "net/DravonMessage.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class DravonWebsocketServerInterface {
  public:
    using Json = nlohmann::ordered_json;
    // Called with the payload, the type name and the sender's client id; a message it returns
    // goes back to the sender as the response.
    using ProtocolCallback = std::function<boost::asio::awaitable<std::optional<DravonMessage>>(
        Json msg, std::string msgType, std::string clientId)>;
    // Called with the client id.
    using ClientCallback = std::function<boost::asio::awaitable<void>(std::string clientId)>;

    virtual ~DravonWebsocketServerInterface() = default;

    // Every later message whose type name is in `messageTypes` goes to `callback`; the messages
    // of one client are handled one after the other.
    virtual void addProtocolCallback(ProtocolCallback callback,
                                     std::vector<std::string> messageTypes) = 0;
    // Called when a client's connection has dropped (after its last message was handled).
    virtual void addConnectionLostCallback(ClientCallback callback) = 0;
    // Called when a client has connected, before its first message is handled.
    virtual void addClientConnectedCallback(ClientCallback callback) = 0;

    // Sends one message to the client; completes once it is handed over. Throws
    // DravonSendError when the client is not connected or its connection fails.
    virtual boost::asio::awaitable<void> sendMessage(std::string clientId, std::string messageType,
                                                     Json payload) = 0;
    // The IP address of the client's end of its (last) connection, dotted text. Throws
    // std::out_of_range for a client that never connected.
    virtual std::string getClientHost(const std::string& clientId) const = 0;
    virtual bool isClientConnected(const std::string& clientId) const = 0;
};

}  // namespace net
