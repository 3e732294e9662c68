/*
 * Serves cloud payment from plain memory: a set of selected connectors and a map of price tables,
 * both keyed by the connector number. Selection and tariff are independent, so ending or
 * unselecting a payment leaves the price table in place. The calls meant for a reader device do
 * nothing.
 */
#pragma once
// The cloud payment terminal: no device here, the user pays through the central system's
// payment service. It keeps, per connector, whether cloud payment is selected and the tariff the
// central system sent.

#include "domain/CloudTerminal.hpp"

#include <map>
#include <memory>
#include <set>

namespace domain {
// A forward declaration is enough, as the header holds and returns only pointers to it.
class OcppControllerI;
}

namespace processes {

class BackendCloudTerminal final : public domain::CloudTerminal {
  public:
    explicit BackendCloudTerminal(std::shared_ptr<domain::OcppControllerI> backend) : backend_(std::move(backend)) {}

    void ambrelReady(domain::CPCInterface&) override {}
    void startScanning() override {}
    void stopScanning() override {}
    void clearTransaction(const std::string&, double, double, const domain::SessionPtr&) override {}
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override {
        return {domain::AuthenticationMethods::APP};
    }
    std::string toString() const override { return "CloudTerminal"; }

    void selectCloudPayment(int connectorId) override { selected_.insert(connectorId); }
    // Erasing a connector that was not selected has no effect, and selecting one twice keeps a
    // single entry.
    void unSelectCloudPayment(int connectorId) override { selected_.erase(connectorId); }
    void stopCloudPayment(int connectorId) override { selected_.erase(connectorId); }
    domain::PriceTablePtr receivedTariff(int connectorId, const std::string& currency, int preAuthAmount,
                                         const nlohmann::ordered_json& tariff, const std::string& timestamp) override;
    domain::PriceTablePtr getPriceTable(int connectorId) override;

    bool cloudPaymentSelected(int connectorId) const { return selected_.contains(connectorId); }
    // The pointer stays owned by this terminal's shared reference; callers must not delete it.
    domain::OcppControllerI* backend() const { return backend_.get(); }

  private:
    std::shared_ptr<domain::OcppControllerI> backend_;
    std::set<int> selected_;
    std::map<int, domain::PriceTablePtr> priceTables_;
};

}  // namespace processes
