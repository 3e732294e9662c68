#pragma once
// The OCPP controller, a signing-meter controller and a basic module that record every call.

#include "EventLog.hpp"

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
    }
    bool canAuthorize() override { return canAuth; }
    std::vector<domain::UserPtr> getAllCurrentUsers() override { return {}; }
    void transactionStart(const domain::SessionPtr& s) override {
        log_.add("ocpp.transactionStart(" + s->sessionId + ")");
    }
    void transactionStop(const domain::SessionPtr& s) override {
        log_.add("ocpp.transactionStop(" + s->sessionId + "," + s->stopReason + ")");
    }
    void sendMIDInitMessage(const std::string& data) override {
        midInitMessages.push_back(data);
        log_.add("ocpp.sendMIDInitMessage");
    }
    void sendHardwareSoftwareComponentProblem(const std::string&, const std::string&) override {}
    bool offersRemoveOldRequest() const override { return true; }
    void removeOldRequest(const std::optional<std::string>&) override {
        log_.add("ocpp.removeOldRequest");
    }

    domain::CPCInterface* cpc = nullptr;
    const domain::PlugMap* plugs = nullptr;
    bool available = true;
    bool canAuth = true;
    std::vector<std::string> midInitMessages;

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
