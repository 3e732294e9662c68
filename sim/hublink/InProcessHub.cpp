/*
 * Connects hub and clients inside one process through queues instead of sockets. A client has a
 * Link with one queue per direction, and a worker task on the loop empties each: hubWorker() runs
 * the hub's callbacks, clientWorker() the client's handlers. Link events travel in the same queues
 * as messages, so both sides see them in the order they happened. Sending just queues; the
 * connected flag is changed at once, ahead of what the workers have yet to process.
 */
#include "sim/hublink/InProcessHub.hpp"

#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "net/DravonSendError.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sim {

namespace {

struct Item {
    enum class Kind { Connect, Message, Drop };
    Kind kind = Kind::Message;
    net::DravonMessage message = {};
};

}  // namespace

// Held by shared_ptr from the hub and from its workers, so a worker still unwinding after the hub
// is destroyed has valid state to refer to.
struct InProcessHub::State {
    explicit State(framework::Loop& l) : loop(l) {}

    struct Protocol {
        ProtocolCallback callback;
        std::vector<std::string> types;
    };
    // The first registration that lists the type wins. The pointer goes stale when another
    // protocol is added, so don't keep it across a co_await.
    const Protocol* protocolFor(const std::string& type) const {
        for (const auto& protocol : protocols)
            if (std::find(protocol.types.begin(), protocol.types.end(), type) != protocol.types.end())
                return &protocol;
        return nullptr;
    }

    framework::Loop& loop;
    std::vector<Protocol> protocols;
    std::vector<ClientCallback> lost;
    std::vector<ClientCallback> connected;
    // Weak, so the hub does not keep a link alive; an entry whose link is gone locks to null and
    // counts as not connected.
    std::map<std::string, std::weak_ptr<InProcessHubClient::Link>> clients;
    // Ids stay here after a disconnect, which lets getClientHost() still answer for a client that
    // has left.
    std::set<std::string> everConnected;
    std::vector<framework::TaskPtr> workers;
    InProcessHub::Tap tap;
    std::shared_ptr<framework::Logger> logger = framework::getLogger("InProcessHub");
};

// Shared by the client object and both workers, so queued events can still be handled after the
// client object is gone. The hub is referenced weakly because a client may outlive it.
struct InProcessHubClient::Link {
    Link(framework::Loop& l, std::string id, net::DravonWebsocketClientOptions o,
         std::weak_ptr<InProcessHub::State> h)
        : loop(l), clientId(std::move(id)), options(std::move(o)), hub(std::move(h)), toHub(l),
          toClient(l) {}

    framework::Loop& loop;
    std::string clientId;
    net::DravonWebsocketClientOptions options;
    std::weak_ptr<InProcessHub::State> hub;
    bool connected = false;
    bool dropWarned = false;
    framework::AsyncQueue<Item> toHub;
    framework::AsyncQueue<Item> toClient;
    framework::TaskPtr clientWorker;

    // Does nothing when already down, so one loss is reported once. The Drop item goes behind what
    // is already queued: messages sent before the loss are still delivered first.
    void drop() {
        if (!connected) return;
        connected = false;
        toHub.put({Item::Kind::Drop});
        toClient.put({Item::Kind::Drop});
    }
};

namespace {

using State = InProcessHub::State;
using Link = InProcessHubClient::Link;

// Takes both arguments by value, so the callback and its captures live in this coroutine's frame
// until the awaited operation ends.
boost::asio::awaitable<void> runCallback(net::DravonWebsocketServerInterface::ClientCallback callback, std::string clientId) {
    auto op = callback(std::move(clientId));
    co_await std::move(op);
}

// The hub's side of one client: its messages and link events, in order.
boost::asio::awaitable<void> hubWorker(std::shared_ptr<State> state, std::shared_ptr<Link> link) {
    // One item is finished before the next is taken, so a slow handler holds up its own client but
    // not the others. A handler must not wait for a later message of the same client, as that
    // would stay in the queue behind it.
    for (;;) {
        auto next = link->toHub.get();
        Item item = co_await std::move(next);
        const std::string& id = link->clientId;
        const std::string what = item.kind == Item::Kind::Message ? item.message.messageType
                                 : item.kind == Item::Kind::Connect ? std::string("connection")
                                                                    : std::string("connection loss");
        try {
            if (item.kind == Item::Kind::Message) {
                if (state->tap) state->tap(id, item.message, true);
                const auto* protocol = state->protocolFor(item.message.messageType);
                if (!protocol) {
                    state->logger->warning("No handler for message %s from client %s", what, id);
                    continue;
                }
                // Copied because the handler may suspend, and a protocol added meanwhile could
                // move the vector that protocol points into.
                auto callback = protocol->callback;
                auto op = callback(std::move(item.message.payload), what, id);
                std::optional<net::DravonMessage> reply = co_await std::move(op);
                // The link may have gone down while the handler ran; its reply is then discarded.
                // Replies do not pass through the tap, unlike messages sent with sendMessage().
                if (reply && link->connected) {
                    reply->isResponse = true;
                    link->toClient.put({Item::Kind::Message, std::move(*reply)});
                }
            } else {
                // A copy again, since callbacks may be added during the awaits. They run one after
                // another, and one that throws keeps the remaining ones from running for this
                // event.
                auto callbacks = item.kind == Item::Kind::Connect ? state->connected : state->lost;
                for (auto& callback : callbacks) {
                    auto op = runCallback(callback, id);
                    co_await std::move(op);
                }
            }
        } catch (...) {
            // Cancellation has to leave the loop, or the worker could not be stopped; other errors
            // are logged and the next item is taken.
            if (framework::isCancellation(std::current_exception())) throw;
            state->logger->error("Handling the %s of client %s failed: %s", what, id,
                                 framework::exceptionText(std::current_exception()));
        }
    }
}

// The client's side: the hub's messages and the loss of the link, in order.
boost::asio::awaitable<void> clientWorker(std::shared_ptr<Link> link) {
    for (;;) {
        auto next = link->toClient.get();
        Item item = co_await std::move(next);
        try {
            // The connected flag is not consulted here, so messages queued before a loss still
            // reach the client ahead of the loss handler.
            if (item.kind == Item::Kind::Drop) {
                if (link->options.connectionLossHandler) link->options.connectionLossHandler();
            } else if (item.kind == Item::Kind::Message && link->options.onMessageCallback) {
                auto op = link->options.onMessageCallback(std::move(item.message.messageType),
                                                          std::move(item.message.payload),
                                                          item.message.isResponse);
                co_await std::move(op);
            }
        } catch (...) {
            if (framework::isCancellation(std::current_exception())) throw;
            framework::getLogger(link->options.loggerName)
                ->error("Handling a message from the hub failed: %s",
                        framework::exceptionText(std::current_exception()));
        }
    }
}

}  // namespace

InProcessHub::InProcessHub(framework::Loop& loop) : state_(std::make_shared<State>(loop)) {}

InProcessHub::~InProcessHub() {
    // The flag is cleared directly rather than with drop(), so clients that outlive the hub get no
    // loss report; their next send returns false.
    for (auto& [id, weak] : state_->clients)
        if (auto link = weak.lock()) link->connected = false;
    for (auto& worker : state_->workers) worker->cancel();
}

std::unique_ptr<InProcessHubClient> InProcessHub::makeClient(
    std::string clientId, net::DravonWebsocketClientOptions options) {
    auto link = std::make_shared<Link>(state_->loop, clientId, std::move(options), state_);
    // A second client with the same id replaces the first: the old link is dropped, and both of
    // its sides are told. The new link stays unconnected until startConnection().
    if (auto old = state_->clients[clientId].lock()) old->drop();
    state_->clients[clientId] = link;
    state_->workers.push_back(
        framework::Task::create(state_->loop, hubWorker(state_, link), "InProcessHub-" + clientId));
    link->clientWorker = framework::Task::create(state_->loop, clientWorker(link),
                                                 "InProcessHubClient-" + clientId);
    return std::unique_ptr<InProcessHubClient>(new InProcessHubClient(std::move(link)));
}

void InProcessHub::dropClient(const std::string& clientId) {
    auto it = state_->clients.find(clientId);
    if (it == state_->clients.end()) return;
    if (auto link = it->second.lock()) link->drop();
}

void InProcessHub::setTap(Tap tap) { state_->tap = std::move(tap); }

void InProcessHub::addProtocolCallback(ProtocolCallback callback,
                                       std::vector<std::string> messageTypes) {
    state_->protocols.push_back({std::move(callback), std::move(messageTypes)});
}

void InProcessHub::addConnectionLostCallback(ClientCallback callback) {
    state_->lost.push_back(std::move(callback));
}

void InProcessHub::addClientConnectedCallback(ClientCallback callback) {
    state_->connected.push_back(std::move(callback));
}

// As a coroutine it does its work when awaited, so the exception appears at the co_await and not
// at the call. Completion means the message is queued, not that the client has handled it.
boost::asio::awaitable<void> InProcessHub::sendMessage(std::string clientId,
                                                       std::string messageType, Json payload) {
    auto it = state_->clients.find(clientId);
    auto link = it == state_->clients.end() ? nullptr : it->second.lock();
    if (!link || !link->connected)
        throw net::DravonSendError("client " + clientId + " is not connected");
    net::DravonMessage message{std::move(messageType), std::move(payload), false};
    // Must come before the put, which moves the message away. The last argument gives the
    // direction: false towards the client, true towards the hub.
    if (state_->tap) state_->tap(clientId, message, false);
    link->toClient.put({Item::Kind::Message, std::move(message)});
    co_return;
}

std::string InProcessHub::getClientHost(const std::string& clientId) const {
    if (!state_->everConnected.contains(clientId))
        throw std::out_of_range("client " + clientId + " never connected");
    return "127.0.0.1";
}

bool InProcessHub::isClientConnected(const std::string& clientId) const {
    auto it = state_->clients.find(clientId);
    auto link = it == state_->clients.end() ? nullptr : it->second.lock();
    return link && link->connected;
}

InProcessHubClient::InProcessHubClient(std::shared_ptr<Link> link) : link_(std::move(link)) {}

InProcessHubClient::~InProcessHubClient() {
    // Gone without a loss handler: the hub still hears of the lost link.
    if (link_->connected) {
        // drop() would also queue a loss for this client, whose worker is cancelled just below.
        // The hub's worker shares the link and still takes the Drop item.
        link_->connected = false;
        link_->toHub.put({Item::Kind::Drop});
    }
    if (link_->clientWorker) link_->clientWorker->cancel();
}

bool InProcessHubClient::isConnected() const { return link_->connected; }

const std::string& InProcessHubClient::clientId() const { return link_->clientId; }

boost::asio::awaitable<bool> InProcessHubClient::startConnection(net::DravonMessage bootNotification) {
    auto hub = link_->hub.lock();
    if (link_->connected || !hub) co_return false;
    auto current = hub->clients.find(link_->clientId);
    // A client whose id has since been given to a newer one may not connect again, or two links
    // would act under the same id.
    if (current == hub->clients.end() || current->second.lock() != link_) co_return false;
    link_->connected = true;
    link_->dropWarned = false;
    hub->everConnected.insert(link_->clientId);
    bootNotification.isResponse = false;
    // Connect goes in first, so the hub's connected callbacks have run before the boot message is
    // handled. True is returned without waiting for either.
    link_->toHub.put({Item::Kind::Connect});
    link_->toHub.put({Item::Kind::Message, std::move(bootNotification)});
    co_return true;
}

boost::asio::awaitable<bool> InProcessHubClient::sendMessage(std::string messageType, Json payload) {
    if (!link_->connected || link_->hub.expired()) {
        // Warns once per outage: the flag stays set until startConnection() succeeds, so repeated
        // sends do not flood the log.
        if (!link_->dropWarned) {
            link_->dropWarned = true;
            framework::getLogger(link_->options.loggerName)
                ->warning("Not connected to the hub: %s dropped", messageType);
        }
        co_return false;
    }
    link_->toHub.put({Item::Kind::Message, {std::move(messageType), std::move(payload), false}});
    co_return true;
}

}  // namespace sim
