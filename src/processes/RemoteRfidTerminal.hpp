#pragma once
// The RFID reader of a display: the `Rfid` records of display n (or of all displays) are RFID
// identifications on side n.

#include "domain/TerminalI.hpp"

#include <memory>

namespace framework {
class Router;
}

namespace processes {

class RemoteRfidTerminal final : public domain::TerminalI {
  public:
    RemoteRfidTerminal(framework::Router& router, int display);
    ~RemoteRfidTerminal() override;

    void ambrelReady(domain::CPCInterface& cpc) override { cpc_ = &cpc; }
    void startScanning() override { scanning_ = true; }
    void stopScanning() override { scanning_ = false; }
    void clearTransaction(const std::string&, double, double, const domain::SessionPtr&) override {}
    domain::AuthenticationTerminalType terminalType() const override {
        return domain::AuthenticationTerminalType::REMOTE_RFID_TERMINAL;
    }
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override {
        return {domain::AuthenticationMethods::RFID};
    }
    std::string toString() const override { return "RemoteRfidTerminal(" + std::to_string(display_) + ")"; }
    int display() const { return display_; }
    // A card read at its display: false when it reads none now (no charge point controller yet,
    // or not scanning).
    bool read(const std::string& idTag);

  private:
    int display_;
    domain::CPCInterface* cpc_ = nullptr;
    bool scanning_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
