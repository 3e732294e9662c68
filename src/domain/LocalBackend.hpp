#pragma once
// The backend when OCPP is disabled: no central system, nothing to report. It can authorize
// nobody: an identification it is asked about is answered Invalid at once (configure the
// authorization master NO_AUTH or ALLOW_ALL to charge without a central system).

#include "domain/OcppControllerI.hpp"

namespace domain {

class LocalBackend : public OcppControllerI {
  public:
    void ambrelReady(CPCInterface& cpc, const PlugMap& plugs) override;
    void stateChanged(const PLUG&, const std::string&) override {}
    bool getStopTransactionOnEVSideDisconnect() override { return true; }
    bool isCentralSystemAvailable() override { return false; }
    double getConnectionTimeout() override { return 60.0; }
    void authorizeUser(const UserPtr& user) override;
    bool canAuthorize() override { return false; }
    std::vector<UserPtr> getAllCurrentUsers() override { return {}; }
    void transactionStart(const SessionPtr&) override {}
    void transactionStop(const SessionPtr&) override {}
    void sendMIDInitMessage(const std::string&) override {}
    void sendHardwareSoftwareComponentProblem(const std::string&, const std::string&) override {}
    bool offersRemoveOldRequest() const override { return false; }
    void removeOldRequest(const std::optional<std::string>&) override {}
    std::vector<std::string> sessionIdsInUse() override { return {}; }
    // No request queue: payment data transfers go nowhere and nothing is pending.
    std::optional<std::string> sendDataTransferRequest(const PaymentDataTransferRequest&,
                                                       const SessionPtr&, bool) override {
        return std::nullopt;
    }
    void sendCloudEMVTotalCosts(const PaymentDataTransferRequest&, const SessionPtr&, bool,
                                bool) override {}
    bool removeRequest(const std::string&, const std::string&) override { return false; }
    bool dispatchHeldRequest(const std::string&, const std::string&) override { return false; }
    std::optional<PaymentDataTransferRequest> pendingRequestExists(const std::string&,
                                                                   const std::string&) override {
        return std::nullopt;
    }

    CPCInterface* cpc() const { return cpc_; }
    const PlugMap* plugs() const { return plugs_; }

  private:
    CPCInterface* cpc_ = nullptr;
    const PlugMap* plugs_ = nullptr;
};

}  // namespace domain
