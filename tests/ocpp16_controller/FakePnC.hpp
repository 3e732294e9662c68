#pragma once
// A Plug & Charge extension that records what the controller asks of it.

#include "ocpp/ocpp16/model/InstallCertificateRequest.hpp"
#include "ocpp/ocpp16/model/InstallCertificateResponse.hpp"
#include "ocpp/ocpp16/controller/PnCExtensionFactory.hpp"

#include <functional>
#include <vector>

namespace ocpp::testing {

class FakePnC : public PnCExtension {
  public:
    void registerDispatcher(std::function<bool(const OCPPRequestPtr&)> d) override {
        dispatcher = std::move(d);
    }
    OcppJsonProtocol::ActionHandlers buildActionHandlers() override {
        OcppJsonProtocol::ActionHandlers table;
        table[&InstallCertificateRequest::kClass] = [](MessagePtr) {
            framework::Deferred d;
            d.callback(MessagePtr(std::make_shared<InstallCertificateResponse>()));
            return d;
        };
        return table;
    }
    void doScheduleSeccChainRenewal() override { ++renewals; }
    // Held until the test answers: fire `pending` with the user or a failure.
    void sendAuthorizeRequest(const domain::UserPtr& user, framework::Deferred d) override {
        authorizeRequests.push_back(user);
        pending.push_back(std::move(d));
    }
    std::vector<domain::UserPtr> authorizeRequests;
    std::vector<framework::Deferred> pending;
    std::function<bool(const OCPPRequestPtr&)> dispatcher;
    int renewals = 0;
};

}  // namespace ocpp::testing
