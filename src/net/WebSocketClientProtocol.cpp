/*
 * Forwards a client connection's sends, close, drop and probe to the attached transport; before
 * attach they do nothing or answer false.
 */
#include "net/WebSocketClientProtocol.hpp"

namespace net {

WebSocketClientProtocol::~WebSocketClientProtocol() = default;

void WebSocketClientProtocol::attach(std::shared_ptr<Transport> transport, ConnectionInfo info) {
    // Nothing here resets transport_, so the instance keeps the transport alive until it is
    // destroyed or attached again.
    transport_ = std::move(transport);
    info_ = std::move(info);
}

void WebSocketClientProtocol::sendMessage(std::string payload, bool isBinary) {
    if (transport_) transport_->sendMessage(std::move(payload), isBinary);
}

void WebSocketClientProtocol::sendClose(std::optional<int> code, std::string reason) {
    if (transport_) transport_->sendClose(code, std::move(reason));
}

void WebSocketClientProtocol::dropConnection() {
    if (transport_) transport_->dropConnection();
}

void WebSocketClientProtocol::probe(double timeout, std::function<void(bool)> done) {
    if (transport_)
        transport_->probe(timeout, std::move(done));
    else
        done(false);
}

bool WebSocketClientProtocol::isOpen() const {
    // Asked of the transport each time; no flag is stored here that could go stale.
    return transport_ && transport_->isOpen();
}

}  // namespace net
