#pragma once
// Stand-in for the UI controllers of every kind (graphical for all displays, graphical per
// display, LCD): it serves one or more displays, keeps per plug the screen the charge point
// controller asks for, and takes the displays' ButtonEvent records as its keys: up and down
// move the focus among its plugs, start and stop push the START and STOP buttons of the
// focused plug; the other keys have no function here. Each display has a focus of its own; a
// key acts on its own display's focus as that display's page last showed it (the plug the driver
// saw, not one the focus moved to since). Without a key pressed the focus is on its first plug;
// a plug whose vehicle was just plugged in takes the focus of its side's display, as does an
// identification screen the charge point controller asks for. A focused plug whose
// authorization succeeded hands the focus to a plug whose vehicle still waits for its
// identification (the next card at the display is for that one). Its plugs are those of its side
// ("Dispenser/UI/Plugs/<plug>/ButtonPos" below 4: front, display 0; else back, display 1),
// all plugs when it serves every display. A screen is kept as its key; its page gives it in the
// catalogue's language (UiTexts).

#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/UIControllerI.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class OutsideLog;
class Router;
}  // namespace framework

namespace processes {

struct UiTexts;

struct DisplayControllerOptions {
    // The display indices it serves, in order.
    std::vector<int> displays = {0};
    // "uitvk", "perdisplay" or "lcd" (shown on its page and in the layout table).
    std::string kind = "perdisplay";
    // The languages offered at the displays, the default one included.
    std::vector<std::string> languages = {};
    // Plugs of its side only (a controller of one display among several).
    bool ownSideOnly = false;
    // The text catalogues its page is given in (held by the process root); none: the keys.
    const UiTexts* texts = nullptr;
};

class DisplayController final : public domain::UIControllerI {
public:
    // Without a router the controller takes no buttons.
    DisplayController(const framework::ConfigBase& config, framework::Router* router,
                      DisplayControllerOptions options);
    ~DisplayController() override;

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs,
                     const domain::AuthMethodsMap& authMethods) override;
    void stateChanged(const domain::PLUG& plug, const std::string& chrgControllerState) override;
    void triggerPlugAuthScreen(const domain::PLUG& plugName, bool bInitialAuth = false) override;
    void updatePrice(const domain::PriceTablePtr&, const domain::PLUG&) override {}
    void updateAuthMethods(const domain::PLUG& plug, const domain::AuthMethodsMap& authMethods,
                           const domain::PriceTablePtr&) override {
        plugAuthMethods_.insert_or_assign(plug, authMethods);
    }
    void showEndedTransInfo(const domain::EndedSessionInfo&, const domain::EichrechtTransactionDataPtr& = nullptr) override;
    void showDialog(domain::DialogVariant) override {}
    // The authorization screens; a failure's screen ends with its reason.
    static constexpr std::string_view AUTH_ONGOING = "authorization ongoing";
    static constexpr std::string_view AUTH_SUCCESSFUL = "authorization successful";
    static constexpr std::string_view AUTH_FAILED = "authorization failed: ";
    static constexpr std::string_view AUTH_STOPPED = "authorization stopped";
    static constexpr std::string_view IDENTIFICATION = "identification";
    static constexpr std::string_view SESSION_ENDED = "session ended";
    // Followed by the energy the session charged, in kWh with two decimals.
    static constexpr std::string_view SESSION_ENDED_AFTER = "session ended with kWh ";

    void authOngoing(const domain::PLUG& plug) override { show(plug, std::string(AUTH_ONGOING)); }
    void authSuccessful(const domain::PLUG& plug) override;
    void authFailed(const domain::PLUG& plug, const std::string& reason) override {
        show(plug, std::string(AUTH_FAILED) + reason);
    }
    void authStopped(const domain::PLUG& plug) override { show(plug, std::string(AUTH_STOPPED)); }
    // The plug chosen with the keys or by the charge point controller on the display that moved
    // last, else its first plug.
    std::optional<domain::PLUG> getFocusedPlug() override;
    // The focus of that side's display where it serves it (a card read there is for that
    // plug), else getFocusedPlug().
    std::optional<domain::PLUG> getFocusedPlugOn(int side) override;
    // The method the charge point controller set; else, as this stand-in has no selection
    // screen and its display reads tokens itself, the token screen, unless payment cards are
    // the focused plug's only method (then the EMV screen).
    std::optional<domain::ProtectionModeEnum> getFocusedAuthenticationMethod() override;
    void setFocusedAuthenticationMethod(domain::ProtectionModeEnum mode, bool = false) override { method_ = mode; }
    void updateQrEncodedReceipt(const domain::EndedSessionInfo&) override {}
    void updateCloudReceipt(const domain::EndedSessionInfo&) override {}
    std::string toString() const override;

    bool ready() const { return ready_; }
    const DisplayControllerOptions& options() const { return options_; }
    bool serves(int display) const;
    // Its plugs, in the order of the charge point controller's live plug map.
    std::vector<domain::PLUG> plugs() const;
    // The last screen shown for the plug; before any, its state's screen ("" for no such plug).
    std::string screenOf(const domain::PLUG& plug) const;
    // A key of one of its displays (a ButtonEvent's event); ALL_DISPLAYS: the display that moved
    // last.
    void buttonPressed(const std::string& event, int display = domain::ButtonEvent::ALL_DISPLAYS);
    // Display `display`'s page: the plugs with their screens, the focused one marked.
    std::string page(int display) const;
    // A screen (or label) as its page gives it: the catalogue's text of its key; a failure's
    // reason from the error texts.
    std::string text(std::string_view screen) const;

    // `listener` hears every screen shown from now on, in order, for as long as the returned
    // handle is held.
    using ScreenListener = std::function<void(const domain::PLUG& plug, const std::string& screen)>;
    std::shared_ptr<ScreenListener> watchScreens(ScreenListener listener);

private:
    void show(const domain::PLUG& plug, std::string screen);
    bool onOwnSide(const domain::PLUG& plug) const;
    // The display of the plug's side among those it serves (its first one for another side).
    int displayOf(const domain::PLUG& plug) const;
    void setFocus(int display, const domain::PLUG& plug);
    // The display's focus, else its first plug.
    std::optional<domain::PLUG> focusOf(int display) const;

    const framework::ConfigBase& config_;
    DisplayControllerOptions options_;
    domain::CPCInterface* cpc_ = nullptr;
    bool ready_ = false;
    const domain::PlugMap* plugMap_ = nullptr;
    // Per display: the focused plug, and the focus its page showed last.
    std::map<int, domain::PLUG> focus_;
    mutable std::map<int, domain::PLUG> shownFocus_;
    // The display whose focus moved last.
    int lastDisplay_ = 0;
    // Plugs whose vehicle was plugged in and that have no successful authorization since.
    std::set<domain::PLUG> awaitingIdentification_;
    std::optional<domain::ProtectionModeEnum> method_;
    std::map<domain::PLUG, std::string> screens_;
    // Plugs with a vehicle since the last session end shown there.
    std::set<domain::PLUG> inUse_;
    std::vector<std::weak_ptr<ScreenListener>> listeners_;
    domain::AuthMethodsMap authMethods_;
    std::map<domain::PLUG, domain::AuthMethodsMap> plugAuthMethods_;
    // The keys without a function, which a display terminal sends without a login: bounded.
    std::unique_ptr<framework::OutsideLog> keys_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
