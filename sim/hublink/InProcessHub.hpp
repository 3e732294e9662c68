#pragma once
// The control-hub link inside one process: a hub server interface and the client interfaces of
// its clients joined on one loop, for tests and simulations that run the hub and its clients
// together on virtual time. It keeps the guarantees of the WebSocket link:
//   - the messages of one client reach the hub's callbacks in order, each handled (awaited)
//     before the next; a returned message goes back to that client as its response;
//   - the hub's messages to one client reach its onMessageCallback in order, each awaited;
//   - connected callbacks run before a client's first message (its boot notification), loss
//     callbacks after its last; field maps are copied, never shared.
//
//   sim::InProcessHub hub(loop);
//   tarn::Horbel horbel(loop, hub, initInfo, config);
//   auto client = hub.makeClient("1234-PS0", {.connectionLossHandler = ..., .onMessageCallback = ...});
//   co_await client->startConnection(boot);
//   hub.dropClient("1234-PS0");   // as a lost link: both sides hear of it

#include "net/DravonWebsocketClient.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "net/DravonWebsocketServerInterface.hpp"

#include <functional>
#include <memory>
#include <string>

namespace framework {
class Loop;
}

namespace sim {

class InProcessHubClient;

class InProcessHub final : public net::DravonWebsocketServerInterface {
  public:
    explicit InProcessHub(framework::Loop& loop);
    // Stops every delivery; the clients made here stay usable objects (not connected).
    ~InProcessHub() override;
    InProcessHub(const InProcessHub&) = delete;
    InProcessHub& operator=(const InProcessHub&) = delete;

    // A client of this hub under `clientId`; only the options' onMessageCallback and
    // connectionLossHandler are used. It connects with startConnection().
    std::unique_ptr<InProcessHubClient> makeClient(std::string clientId,
                                                   net::DravonWebsocketClientOptions options = {});
    // Drops the client's link as if it were lost: the hub's loss callbacks run after the
    // client's last message, the client's loss handler after the hub's last message to it.
    // Nothing happens for a client that is not connected.
    void dropClient(const std::string& clientId);
    // Tests: sees every message as it is delivered (toHub: sent by the client).
    using Tap = std::function<void(const std::string& clientId, const net::DravonMessage& message,
                                   bool toHub)>;
    void setTap(Tap tap);

    void addProtocolCallback(ProtocolCallback callback,
                             std::vector<std::string> messageTypes) override;
    void addConnectionLostCallback(ClientCallback callback) override;
    void addClientConnectedCallback(ClientCallback callback) override;
    // Throws net::DravonSendError when the client is not connected.
    boost::asio::awaitable<void> sendMessage(std::string clientId, std::string messageType,
                                             Json payload) override;
    // "127.0.0.1" for every client that has connected once.
    std::string getClientHost(const std::string& clientId) const override;
    bool isClientConnected(const std::string& clientId) const override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

class InProcessHubClient final : public net::DravonWebsocketClientInterface {
  public:
    // Closes the link without calling the loss handler.
    ~InProcessHubClient() override;
    InProcessHubClient(const InProcessHubClient&) = delete;
    InProcessHubClient& operator=(const InProcessHubClient&) = delete;

    using net::DravonWebsocketClientInterface::startConnection;

    bool isConnected() const override;
    // Connects at once (false when connected already) and sends the boot notification first.
    boost::asio::awaitable<bool> startConnection(net::DravonMessage bootNotification) override;
    // Dropped with a warning while not connected.
    boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) override;

    const std::string& clientId() const;

    struct Link;

  private:
    friend class InProcessHub;
    explicit InProcessHubClient(std::shared_ptr<Link> link);
    std::shared_ptr<Link> link_;
};

}  // namespace sim
