#pragma once
// Stand-in for the display controllers: one per display, it keeps what the charge point
// controller asks it to show (per plug the last screen and state) and logs it.

#include "domain/UIControllerI.hpp"

#include <map>
#include <optional>
#include <string>

namespace processes {

class DisplayController final : public domain::UIControllerI {
public:
    explicit DisplayController(int display) : display_(display) {}

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs,
                     const domain::AuthMethodsMap& authMethods) override;
    void stateChanged(const domain::PLUG& plug, const std::string& chrgControllerState) override;
    void triggerPlugAuthScreen(const domain::PLUG& plugName, bool bInitialAuth = false) override;
    void updatePrice(const domain::PriceTablePtr&, const domain::PLUG&) override {}
    void updateAuthMethods(const domain::PLUG&, const domain::AuthMethodsMap&, const domain::PriceTablePtr&) override {}
    void showEndedTransInfo(const domain::EndedSessionInfo&, const domain::EichrechtTransactionDataPtr& = nullptr) override;
    void showDialog(domain::DialogVariant) override {}
    void authOngoing(const domain::PLUG& plug) override { show(plug, "authorization ongoing"); }
    void authSuccessful(const domain::PLUG& plug) override { show(plug, "authorization successful"); }
    void authFailed(const domain::PLUG& plug, const std::string& reason) override {
        show(plug, "authorization failed: " + reason);
    }
    void authStopped(const domain::PLUG& plug) override { show(plug, "authorization stopped"); }
    std::optional<domain::PLUG> getFocusedPlug() override { return focused_; }
    std::optional<domain::ProtectionModeEnum> getFocusedAuthenticationMethod() override { return method_; }
    void setFocusedAuthenticationMethod(domain::ProtectionModeEnum mode, bool = false) override { method_ = mode; }
    void updateQrEncodedReceipt(const domain::EndedSessionInfo&) override {}
    void updateCloudReceipt(const domain::EndedSessionInfo&) override {}
    std::string toString() const override { return "Display" + std::to_string(display_); }

    bool ready() const { return ready_; }
    // The last screen shown for the plug ("" none).
    std::string screenOf(const domain::PLUG& plug) const;

private:
    void show(const domain::PLUG& plug, std::string screen);

    int display_;
    bool ready_ = false;
    std::optional<domain::PLUG> focused_;
    std::optional<domain::ProtectionModeEnum> method_;
    std::map<domain::PLUG, std::string> screens_;
};

}  // namespace processes
