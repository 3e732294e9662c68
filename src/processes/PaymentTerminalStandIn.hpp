#pragma once
// A configured payment terminal on the local network (Payter P6x, Payter Apollo, Worldline) for
// which this build has no driver: it says so once, offers no identification method and never
// takes a payment.

#include "domain/TerminalI.hpp"

#include <memory>
#include <string>

namespace framework {
class Logger;
}

namespace processes {

class PaymentTerminalStandIn final : public domain::TerminalI {
  public:
    PaymentTerminalStandIn(std::shared_ptr<framework::Logger> logger, std::string type, std::string address, int port,
                           int side);

    void ambrelReady(domain::CPCInterface&) override {}
    void startScanning() override {}
    void stopScanning() override {}
    void clearTransaction(const std::string&, double, double, const domain::SessionPtr&) override {}
    domain::AuthenticationTerminalType terminalType() const override {
        return domain::AuthenticationTerminalType::PAYMENT_TERMINAL;
    }
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override { return {}; }
    std::string toString() const override;
    const std::string& type() const { return type_; }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    int side() const { return side_; }

  private:
    std::string type_;
    std::string address_;
    int port_;
    int side_;
};

}  // namespace processes
