#pragma once
// What the control hub's clients (power stack, plug consumers) use of the hub WebSocket client
// (DravonWebsocketClient; fakes in tests implement the same).

#include "framework/messaging/Record.hpp"
#include "net/DravonMessage.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace net {

class DravonWebsocketClientInterface {
  public:
    using Json = nlohmann::ordered_json;

    virtual ~DravonWebsocketClientInterface() = default;

    // True while the connection is up and the boot notification has gone out.
    virtual bool isConnected() const = 0;
    // Connects (trying again until it succeeds or the calling task is cancelled) and sends the
    // boot notification as the first message. True once connected; false when the client was
    // connected or connecting already.
    virtual boost::asio::awaitable<bool> startConnection(DravonMessage bootNotification) = 0;
    // Sends one message to the hub; completes once it is written, with true. Never throws for a
    // link that is down or drops: the message is then not sent (false), with a warning.
    virtual boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) = 0;

    template <framework::IsRecord R>
    boost::asio::awaitable<bool> startConnection(const R& bootNotification) {
        return startConnection(DravonMessage{std::string(framework::recordTypeName<R>()),
                                             framework::toFieldMap(bootNotification), false});
    }
};

}  // namespace net
