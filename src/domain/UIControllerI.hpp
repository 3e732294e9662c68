#pragma once
// A display controller: the display of one side of the charger.

#include "domain/CPCInterface.hpp"
#include "domain/DialogVariant.hpp"
#include "domain/EichrechtTransactionData.hpp"
#include "domain/EndedSessions.hpp"
#include "domain/PriceTable.hpp"
#include "domain/ProtectionModeEnum.hpp"

#include <optional>
#include <string>

namespace domain {

class UIControllerI {
  public:
    virtual ~UIControllerI() = default;

    // Called once by the boot with the controller, its live plug map and the allowed
    // identification methods.
    virtual void ambrelReady(CPCInterface& cpc, const PlugMap& plugs,
                             const AuthMethodsMap& authMethods) = 0;
    // The plug's charge-controller state changed.
    virtual void stateChanged(const PLUG& plug, const std::string& chrgControllerState) = 0;
    // Shows the screen on which the user identifies for the plug.
    virtual void triggerPlugAuthScreen(const PLUG& plugName, bool bInitialAuth = false) = 0;
    // Shows the prices of the plug; an absent price clears them.
    virtual void updatePrice(const PriceTablePtr& price, const PLUG& plug) = 0;
    virtual void updateAuthMethods(const PLUG& plugName, const AuthMethodsMap& authMethods,
                                   const PriceTablePtr& pricing) = 0;
    virtual void showEndedTransInfo(const EndedSessionInfo& transInfo,
                                    const EichrechtTransactionDataPtr& midData = nullptr) = 0;
    virtual void showDialog(DialogVariant dialog) = 0;
    virtual void authOngoing(const PLUG& plug) = 0;
    virtual void authSuccessful(const PLUG& plug) = 0;
    virtual void authFailed(const PLUG& plug, const std::string& reason) = 0;
    virtual void authStopped(const PLUG& plug) = 0;
    // The plug the display currently shows, or none.
    virtual std::optional<PLUG> getFocusedPlug() = 0;
    // The plug the display of that side (0 front, 1 back) shows, for a controller that serves
    // both sides' displays; a controller of one display shows its own.
    virtual std::optional<PLUG> getFocusedPlugOn(int /*side*/) { return getFocusedPlug(); }
    virtual std::optional<ProtectionModeEnum> getFocusedAuthenticationMethod() = 0;
    virtual void setFocusedAuthenticationMethod(ProtectionModeEnum mode,
                                                bool scanAgainHint = false) = 0;
    virtual void updateQrEncodedReceipt(const EndedSessionInfo& endedInfo) = 0;
    virtual void updateCloudReceipt(const EndedSessionInfo& endedInfo) = 0;
    // Text form, for the layout table.
    virtual std::string toString() const = 0;
};

}  // namespace domain
