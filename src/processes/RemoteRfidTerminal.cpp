#include "processes/RemoteRfidTerminal.hpp"

#include "domain/ControlMessages.hpp"
#include "framework/messaging/Router.hpp"

namespace processes {

RemoteRfidTerminal::RemoteRfidTerminal(framework::Router& router, int display) : display_(display) {
    router.registerHandler<domain::Rfid>([this, alive = std::weak_ptr<bool>(alive_)](const domain::Rfid& record) {
        if (!alive.lock() || record.display != display_ || !cpc_ || !scanning_ || record.uid.empty()) return;
        cpc_->onCardScanned(record.uid, display_);
    });
}

RemoteRfidTerminal::~RemoteRfidTerminal() { *alive_ = false; }

}  // namespace processes
