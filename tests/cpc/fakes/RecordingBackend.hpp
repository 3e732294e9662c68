#pragma once
// The OCPP controller, a signing-meter controller and a basic module that record every call.

#include "EventLog.hpp"

#include <functional>
#include <tuple>

#include "domain/BasicModuleInterface.hpp"
#include "domain/MidControllerI.hpp"
#include "domain/OcppControllerI.hpp"

namespace cpctest {

class RecordingOcppController : public domain::OcppControllerI {
  public:
    explicit RecordingOcppController(EventLog& log) : log_(log) {}
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override {
        this->cpc = &cpc;
        this->plugs = &plugs;
        log_.add("ocpp.ambrelReady");
    }
    void stateChanged(const domain::PLUG& plug, const std::string& state) override {
        log_.add("ocpp.stateChanged(" + plug + "," + state + ")");
    }
    bool getStopTransactionOnEVSideDisconnect() override { return false; }
    bool isCentralSystemAvailable() override { return available; }
    double getConnectionTimeout() override { return 60; }
    void authorizeUser(const domain::UserPtr& user) override {
        log_.add("ocpp.authorizeUser(" + user->idTag + ")");
        if (answer == Answer::Never) return;
        if (decide) decide(*user);
        if (answer == Answer::Inline)
            cpc->authorizationResponse(user);
        else
            pendingAnswers.push_back(user);
    }
    // Delivers the answers held back, in request order.
    void answerLater() {
        auto answers = std::move(pendingAnswers);
        pendingAnswers.clear();
        for (const auto& user : answers) cpc->authorizationResponse(user);
    }
    // The persistent request queue: held-back requests wait in `queued`.
    std::optional<std::string> sendDataTransferRequest(const domain::PaymentDataTransferRequest& r,
                                                       const domain::SessionPtr&,
                                                       bool noDispatch) override {
        const std::string uuid = "uuid-" + std::to_string(++uuidCounter);
        log_.add("ocpp.dataTransfer(" + r.type + "," + r.transactionId.value_or("<none>") + "," +
                 (noDispatch ? "held" : "sent") + ")");
        if (noDispatch)
            queued.emplace_back(uuid, r);
        else
            sent.push_back(r);
        return uuid;
    }
    bool removeRequest(const std::string& uuid, const std::string& type) override {
        log_.add("ocpp.removeRequest(" + uuid + ")");
        if (!removeSucceeds) return false;
        for (auto it = queued.begin(); it != queued.end(); ++it)
            if (it->first == uuid && it->second.type == type) {
                queued.erase(it);
                return true;
            }
        return false;
    }
    bool dispatchHeldRequest(const std::string& uuid, const std::string& type) override {
        log_.add("ocpp.dispatchHeldRequest(" + uuid + ")");
        if (!dispatchSucceeds) return false;
        for (auto it = queued.begin(); it != queued.end(); ++it)
            if (it->first == uuid && it->second.type == type) {
                sent.push_back(it->second);
                queued.erase(it);
                return true;
            }
        return false;
    }
    // The session's transaction id arrives from the central system: the controller hands it to
    // the charge point controller, and the session's held-back requests go, in queue order.
    void transactionIdArrived(const domain::SessionPtr& session, std::int64_t transactionId) {
        cpc->setTransactionId(session, transactionId);
        for (auto it = queued.begin(); it != queued.end();) {
            if (it->second.sessionId == session->sessionId) {
                sent.push_back(it->second);
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::optional<domain::PaymentDataTransferRequest> pendingRequestExists(
        const std::string& uuid, const std::string& type) override {
        for (const auto& [id, r] : queued)
            if (id == uuid && r.type == type) return r;
        return std::nullopt;
    }
    bool canAuthorize() override { return canAuth; }
    std::vector<domain::UserPtr> getAllCurrentUsers() override { return {}; }
    void transactionStart(const domain::SessionPtr& s) override {
        log_.add("ocpp.transactionStart(" + s->sessionId + ")");
        meterStarts.push_back(domain::transactionMeterStart(*s));
    }
    void transactionStop(const domain::SessionPtr& s) override {
        log_.add("ocpp.transactionStop(" + s->sessionId + "," + s->stopReason + ")");
        stoppedSessions.push_back(s);
        meterStops.push_back(domain::transactionMeterStop(*s));
    }
    // The sessions whose transaction was stopped, in order.
    std::vector<domain::SessionPtr> stoppedSessions;
    // The register each transaction start reported, as it went.
    std::vector<std::int64_t> meterStarts;
    std::vector<std::int64_t> meterStops;
    void sendMIDInitMessage(const std::string& data) override {
        midInitMessages.push_back(data);
        log_.add("ocpp.sendMIDInitMessage");
    }
    void sendHardwareSoftwareComponentProblem(const std::string& info,
                                              const std::string& status) override {
        log_.add("ocpp.componentProblem(" + info + "," + status + ")");
    }
    void sendCloudEMVTotalCosts(const domain::PaymentDataTransferRequest& r,
                                const domain::SessionPtr& s, bool noDispatch,
                                bool persistent) override {
        log_.add("ocpp.sendCloudEMVTotalCosts");
        totalCosts.emplace_back(r, s, noDispatch, persistent);
    }
    bool offersRemoveOldRequest() const override { return true; }
    void setDisruptedForDebug(bool disrupt) override {
        log_.add(std::string("ocpp.setDisruptedForDebug(") + (disrupt ? "True" : "False") + ")");
    }
    void removeOldRequest(const std::optional<std::string>&) override {
        log_.add("ocpp.removeOldRequest");
    }
    std::vector<std::string> sessionIdsInUse() override { return idsInUse; }

    domain::CPCInterface* cpc = nullptr;
    const domain::PlugMap* plugs = nullptr;
    bool available = true;
    bool canAuth = true;
    std::vector<std::string> midInitMessages;
    std::vector<std::tuple<domain::PaymentDataTransferRequest, domain::SessionPtr, bool, bool>>
        totalCosts;
    // How authorizeUser answers: inside the call, on answerLater(), or not at all.
    enum class Answer { Never, Inline, Later };
    Answer answer = Answer::Never;
    std::function<void(domain::User&)> decide;
    std::vector<domain::UserPtr> pendingAnswers;
    std::vector<std::pair<std::string, domain::PaymentDataTransferRequest>> queued;
    std::vector<domain::PaymentDataTransferRequest> sent;
    bool removeSucceeds = true;
    bool dispatchSucceeds = true;
    // Session ids of the persisted requests, as the request queue would report them.
    std::vector<std::string> idsInUse;
    int uuidCounter = 0;

  private:
    EventLog& log_;
};

class RecordingMidController : public domain::MidControllerI {
  public:
    RecordingMidController(EventLog& log, std::string name,
                           domain::MidKind kind = domain::MidKind::DC_BILLING_METER)
        : log_(log), name_(std::move(name)), kind_(kind) {}
    domain::MidKind midKind() const override { return kind_; }
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap&) override {
        this->cpc = &cpc;
        log_.add(name_ + ".ambrelReady");
    }
    void startMidTransaction(const domain::MidTransactionStart& args) override {
        lastStart = args;
        log_.add(name_ + ".startMidTransaction");
    }
    void stopMidTransaction(std::optional<double>, std::optional<std::string>) override {
        log_.add(name_ + ".stopMidTransaction");
    }
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override { return info; }

    domain::CPCInterface* cpc = nullptr;
    domain::MidTransactionStart lastStart;
    domain::EichrechtTransactionDataPtr info = std::make_shared<domain::EichrechtTransactionData>();

  private:
    EventLog& log_;
    std::string name_;
    domain::MidKind kind_;
};

class RecordingBasicModule : public domain::BasicModuleInterface {
  public:
    RecordingBasicModule(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void ambrelReady(domain::CPCInterface&, const domain::PlugMap& plugs) override {
        this->plugs = &plugs;
        log_.add(name_ + ".ambrelReady");
    }
    void stateChanged(const std::string& plug, const std::string& state) override {
        log_.add(name_ + ".stateChanged(" + plug + "," + state + ")");
    }
    const domain::PlugMap* plugs = nullptr;

  private:
    EventLog& log_;
    std::string name_;
};

}  // namespace cpctest
