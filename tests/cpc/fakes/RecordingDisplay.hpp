/*
 * Stands in for a display in tests by turning the notifications it receives into text entries in
 * an event log passed in by reference. The handlers hand their text to one private helper that
 * puts the display's name in front, and some also keep arguments in public fields, where a test
 * can read what the text leaves out. Data flows the other way through the two focus fields: a test
 * sets them and the getters return them without logging.
 */
#pragma once
// A display controller that records every call in the shared event log as "<name>.<call>".

#include "EventLog.hpp"

#include "domain/UIControllerI.hpp"

namespace cpctest {

class RecordingDisplay : public domain::UIControllerI {
  public:
    RecordingDisplay(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs,
                     const domain::AuthMethodsMap& authMethods) override {
        // Only the addresses of cpc and plugs are kept, so both objects must outlive any use of
        // these pointers, and later changes to the plug map show through. The auth methods are
        // copied as they are now.
        this->cpc = &cpc;
        this->plugs = &plugs;
        readyAuthMethods = authMethods;
        add("ambrelReady");
    }
    void stateChanged(const domain::PLUG& plug, const std::string& state) override {
        add("stateChanged(" + plug + "," + state + ")");
    }
    void triggerPlugAuthScreen(const domain::PLUG& plug, bool initial) override {
        add("triggerPlugAuthScreen(" + plug + (initial ? ",initial" : "") + ")");
    }
    // A null price is logged as None, so a display named d given no table for plug 1 logs
    // d.updatePrice(None,1).
    void updatePrice(const domain::PriceTablePtr& price, const domain::PLUG& plug) override {
        add("updatePrice(" + std::string(price ? "table" : "None") + "," + plug + ")");
    }
    void updateAuthMethods(const domain::PLUG& plug, const domain::AuthMethodsMap& methods,
                           const domain::PriceTablePtr& pricing) override {
        add("updateAuthMethods(" + plug + ")");
        lastAuthMethods = methods;
        lastPricing = pricing;
    }
    // What the last updateAuthMethods gave.
    domain::AuthMethodsMap lastAuthMethods;
    domain::PriceTablePtr lastPricing;
    void showEndedTransInfo(const domain::EndedSessionInfo&,
                            const domain::EichrechtTransactionDataPtr&) override {
        add("showEndedTransInfo");
    }
    void showDialog(domain::DialogVariant) override { add("showDialog"); }
    void authOngoing(const domain::PLUG& plug) override { add("authOngoing(" + plug + ")"); }
    void authSuccessful(const domain::PLUG& plug) override { add("authSuccessful(" + plug + ")"); }
    void authFailed(const domain::PLUG& plug, const std::string& reason) override {
        // The reason is not part of the entry. It stays here until the next failure, since a later
        // success does not clear it.
        lastFailReason = reason;
        add("authFailed(" + plug + ")");
    }
    void authStopped(const domain::PLUG& plug) override { add("authStopped(" + plug + ")"); }
    std::optional<domain::PLUG> getFocusedPlug() override { return focusedPlug; }
    std::optional<domain::ProtectionModeEnum> getFocusedAuthenticationMethod() override {
        return focusedMethod;
    }
    // Leaves focusedMethod alone, so the getter keeps returning what the test put there.
    void setFocusedAuthenticationMethod(domain::ProtectionModeEnum, bool) override {
        add("setFocusedAuthenticationMethod");
    }
    void updateQrEncodedReceipt(const domain::EndedSessionInfo&) override {
        add("updateQrEncodedReceipt");
    }
    void updateCloudReceipt(const domain::EndedSessionInfo&) override { add("updateCloudReceipt"); }
    std::string toString() const override { return name_; }

    // Null until ambrelReady has run.
    domain::CPCInterface* cpc = nullptr;
    const domain::PlugMap* plugs = nullptr;
    domain::AuthMethodsMap readyAuthMethods;
    std::optional<domain::PLUG> focusedPlug;
    std::optional<domain::ProtectionModeEnum> focusedMethod;
    std::string lastFailReason;

  private:
    void add(const std::string& call) { log_.add(name_ + "." + call); }
    // A reference, so the log must outlive the display.
    EventLog& log_;
    std::string name_;
};

}  // namespace cpctest
