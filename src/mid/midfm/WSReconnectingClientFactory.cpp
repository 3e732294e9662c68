/*
 * Wraps the general reconnecting WebSocket client and passes its events to one owner's callbacks
 * under a fixed link name. The client asks ProtocolType for a Protocol, which calls into
 * callbacks_; sendMessage goes the other way, through the latest Protocol.
 */
#include "mid/midfm/WSReconnectingClientFactory.hpp"

#include "net/WebSocketReconnectingClientFactory.hpp"

#include "framework/logging/LoggerLike.hpp"

namespace mid {

// Handles one connection's events. The callbacks belong to the factory, so the pointer is borrowed
// and forget() clears it; after that the handlers do nothing. An unset callback is skipped,
// because calling an empty std::function throws.
class WSReconnectingClientFactory::Protocol : public net::WebSocketClientProtocol {
  public:
    Protocol(std::string linkName, Callbacks* callbacks)
        : linkName_(std::move(linkName)), callbacks_(callbacks) {}

    void onOpen() override {
        if (callbacks_ && callbacks_->connectionMadeCallback)
            callbacks_->connectionMadeCallback(linkName_);
    }
    void onMessage(const std::string& payload, bool) override {
        if (callbacks_ && callbacks_->requestCallback)
            callbacks_->requestCallback(linkName_, payload);
    }
    void onClose(bool, std::optional<int>, const std::string& reason) override {
        if (callbacks_ && callbacks_->connectionLostCallback)
            callbacks_->connectionLostCallback(linkName_, reason);
    }
    void forget() { callbacks_ = nullptr; }

  private:
    std::string linkName_;
    Callbacks* callbacks_;
};

class WSReconnectingClientFactory::ProtocolType : public net::WebSocketProtocolType {
  public:
    ProtocolType(std::string linkName, Callbacks* callbacks)
        : linkName_(std::move(linkName)), callbacks_(callbacks) {}
    std::shared_ptr<net::WebSocketClientProtocol> buildProtocol() override {
        current = std::make_shared<Protocol>(linkName_, callbacks_);
        return current;
    }
    // The latest protocol built, shared with the client. It is not cleared on close, so it may be
    // a closed one.
    std::shared_ptr<Protocol> current;

  private:
    std::string linkName_;
    Callbacks* callbacks_;
};

// Members are initialized in declaration order, so linkName_ and callbacks_ exist before type_
// copies the one and takes the address of the other. That address stays valid because the class
// cannot be copied or moved.
WSReconnectingClientFactory::WSReconnectingClientFactory(framework::Loop& loop, std::string url,
                                                         std::string linkName, Callbacks callbacks)
    : linkName_(std::move(linkName)),
      callbacks_(std::move(callbacks)),
      client_(std::make_unique<net::WebSocketReconnectingClientFactory>(loop, std::move(url))),
      type_(std::make_shared<ProtocolType>(linkName_, &callbacks_)) {
    client_->protocol = type_;
    client_->logger = callbacks_.logger;
    client_->initialDelay = 1.0;
    client_->maxDelay = 60.0;
    // Doubling 1 gives 2, 4, 8, 16 and 32; the next step, 64, is over the maximum of 60.
    client_->factor = 2.0;
}

WSReconnectingClientFactory::~WSReconnectingClientFactory() {
    // Retries are stopped first, so that no new Protocol takes the callbacks pointer after the
    // current one has dropped it. The client may hold that Protocol longer than this object lives.
    client_->stopTrying();
    if (type_->current) type_->current->forget();
}

const std::string& WSReconnectingClientFactory::url() const {
    return client_->url();
}

const std::vector<std::string>& WSReconnectingClientFactory::protocols() const {
    return client_->protocols();
}

void WSReconnectingClientFactory::addProtocol(std::string protocol) {
    client_->addProtocol(std::move(protocol));
}

void WSReconnectingClientFactory::resetDelay() {
    client_->resetDelay();
}

void WSReconnectingClientFactory::connectWS(std::shared_ptr<const net::TlsClientContext> tls,
                                            double timeout) {
    // Copied before the move below, which leaves `tls` empty.
    tls_ = tls;
    client_->connect(std::move(tls), timeout);
}

bool WSReconnectingClientFactory::isConnecting() const {
    return client_->isConnecting();
}

bool WSReconnectingClientFactory::isConnected() const {
    return client_->isConnected();
}

unsigned WSReconnectingClientFactory::connectionAttempts() const {
    return client_->connectionAttempts();
}

bool WSReconnectingClientFactory::sendMessage(std::string payload) {
    // Null until the first connection is built. A refused payload is dropped, not queued.
    if (!type_->current || !type_->current->isOpen()) return false;
    type_->current->sendMessage(std::move(payload));
    return true;
}

}  // namespace mid
