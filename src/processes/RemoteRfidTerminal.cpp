/*
 * Turns Rfid records from the router into card scans at the charge point controller, once
 * ambrelReady has supplied it and while scanning is on.
 */
#include "processes/RemoteRfidTerminal.hpp"

#include "domain/ControlMessages.hpp"
#include "framework/messaging/Router.hpp"

namespace processes {

RemoteRfidTerminal::RemoteRfidTerminal(framework::Router& router, int display) : display_(display) {
    // The handler holds only a weak pointer, so a record that arrives after destruction returns
    // before it touches this.
    router.registerHandler<domain::Rfid>([this, alive = std::weak_ptr<bool>(alive_)](const domain::Rfid& record) {
        if (!alive.lock()) return;
        if (record.display != display_ && record.display != domain::ButtonEvent::ALL_DISPLAYS) return;
        // A numeric read arrives as an integer.
        std::string idTag;
        // The integer 12345 becomes "12345"; other JSON types leave idTag empty and are dropped.
        if (record.idTag.is_string()) idTag = record.idTag.get<std::string>();
        else if (record.idTag.is_number_integer()) idTag = std::to_string(record.idTag.get<std::int64_t>());
        if (!idTag.empty()) read(idTag);
    });
}

bool RemoteRfidTerminal::read(const std::string& idTag) {
    if (!cpc_ || !scanning_) return false;
    cpc_->onCardScanned(idTag, display_);
    return true;
}

RemoteRfidTerminal::~RemoteRfidTerminal() { *alive_ = false; }

}  // namespace processes
