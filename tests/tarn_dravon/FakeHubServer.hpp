/*
 * Registration stores callbacks in lists, and the delivery and connection methods look them up and
 * drive each resulting coroutine to its end on the loop passed in. Everything the code under test
 * sends in response lands in one list that tests read and clear between steps. Because running is
 * synchronous for the caller, a test can check the effects right after the call.
 */
#pragma once
// A hub server stand-in: delivers messages to the registered callbacks and records what is
// sent. Clients listed in `disconnected` refuse messages as the real server does.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "net/DravonSendError.hpp"
#include "net/DravonWebsocketServerInterface.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::test {

class FakeHubServer : public net::DravonWebsocketServerInterface {
  public:
    struct Sent {
        std::string clientId;
        std::string messageType;
        Json payload;
    };

    explicit FakeHubServer(framework::Loop& loop) : loop_(loop) {}

    void addProtocolCallback(ProtocolCallback callback, std::vector<std::string> types) override {
        protocols_.push_back({std::move(callback), std::move(types)});
    }
    void addConnectionLostCallback(ClientCallback callback) override {
        lost_.push_back(std::move(callback));
    }
    void addClientConnectedCallback(ClientCallback callback) override {
        connected_.push_back(std::move(callback));
    }
    boost::asio::awaitable<void> sendMessage(std::string clientId, std::string messageType,
                                             Json payload) override {
        // This is a coroutine, so the exception reaches the sender at its co_await and not at the
        // plain call. A refused message leaves no entry in sent.
        if (disconnected.contains(clientId))
            throw net::DravonSendError("client " + clientId + " is not connected");
        sent.push_back({std::move(clientId), std::move(messageType), std::move(payload)});
        co_return;
    }
    std::string getClientHost(const std::string& clientId) const override {
        auto it = hosts.find(clientId);
        return it == hosts.end() ? std::string("127.0.0.1") : it->second;
    }
    bool isClientConnected(const std::string& clientId) const override {
        return !disconnected.contains(clientId);
    }

    // Delivers one message as the real server would and runs the loop until it is handled.
    // Rethrows what the handling threw.
    void deliver(const std::string& clientId, const std::string& type, Json payload) {
        // The first registration that lists the type gets the message, and the return right after
        // it is what allows the payload to be moved inside a loop. A type nobody registered for is
        // dropped silently; hasProtocolFor tells the two cases apart.
        for (auto& entry : protocols_) {
            if (std::find(entry.types.begin(), entry.types.end(), type) == entry.types.end())
                continue;
            run(deliverTo(entry.callback, std::move(payload), type, clientId));
            return;
        }
    }
    void loseConnection(const std::string& clientId) {
        // Marked before the callbacks run, so whatever they try to send to this client is already
        // refused and isClientConnected is already false.
        disconnected.insert(clientId);
        for (auto& callback : lost_) run(callback(clientId));
    }
    void connect(const std::string& clientId) {
        // Erased first, so that callbacks can send to the client straight away.
        disconnected.erase(clientId);
        for (auto& callback : connected_) run(callback(clientId));
    }
    bool hasProtocolFor(const std::string& type) const {
        return std::any_of(protocols_.begin(), protocols_.end(), [&](const auto& entry) {
            return std::find(entry.types.begin(), entry.types.end(), type) != entry.types.end();
        });
    }

    // The SetServiceState messages sent so far, as "client:service=STATE".
    std::vector<std::string> serviceStates() const {
        std::vector<std::string> out;
        // Other message types are skipped, but a SetServiceState payload lacking serviceId or
        // status makes at() throw.
        for (const auto& s : sent)
            if (s.messageType == "SetServiceState")
                out.push_back(s.clientId + ":" + s.payload.at("serviceId").get<std::string>() +
                              "=" + s.payload.at("status").get<std::string>());
        return out;
    }

    std::vector<Sent> sent;
    // A client counts as connected unless it is listed here, so tests need no connect call first.
    // Inserting an id directly refuses messages without running the lost callbacks.
    std::set<std::string> disconnected;
    std::map<std::string, std::string> hosts;

    // Runs `body` on the loop until it ends; rethrows what it threw.
    void run(boost::asio::awaitable<void> body) {
        auto task = framework::Task::create(loop_, std::move(body), "FakeHubServer");
        // Bounded, so a coroutine waiting for something that does not come ends in an error and
        // not in a hanging test. done() is checked before exception() because an unfinished task
        // has no outcome yet.
        for (int i = 0; i < 1000 && !task->done(); ++i) loop_.runReady();
        if (!task->done()) throw std::runtime_error("delivery did not complete");
        if (task->exception()) std::rethrow_exception(task->exception());
    }

  private:
    struct Protocol {
        ProtocolCallback callback;
        std::vector<std::string> types;
    };

    // Payload, type and client id are taken by value so the coroutine frame owns them. The
    // callback is a reference into protocols_, which must not change until the coroutine has
    // ended.
    static boost::asio::awaitable<void> deliverTo(ProtocolCallback& callback, Json payload,
                                                  std::string type, std::string clientId) {
        auto op = callback(std::move(payload), std::move(type), std::move(clientId));
        (void)co_await std::move(op);
    }

    framework::Loop& loop_;
    std::vector<Protocol> protocols_;
    std::vector<ClientCallback> lost_;
    std::vector<ClientCallback> connected_;
};

}  // namespace tarn::test
