#include "processes/DisplayController.hpp"

#include "processes/UiTexts.hpp"

#include <fmt/format.h>

#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/messaging/Router.hpp"
#include "uiweb/RenderingHelpers.hpp"

#include <algorithm>

namespace processes {

using domain::ButtonEvent;

namespace {
// A key's name is some 20 characters; a longer one is logged cut to this.
constexpr std::size_t MAX_LOGGED_KEY_BYTES = 64;
}  // namespace

DisplayController::DisplayController(const framework::ConfigBase& config, framework::Router* router,
                                     DisplayControllerOptions options)
    : config_(config),
      options_(std::move(options)),
      keys_(std::make_unique<framework::OutsideLog>(framework::getLogger("Display"))) {
    if (!router) return;
    router->registerHandler<ButtonEvent>(
        [this, alive = std::weak_ptr<bool>(alive_)](const ButtonEvent& button) {
            if (!alive.lock()) return;
            if (button.display == ButtonEvent::ALL_DISPLAYS || serves(button.display))
                buttonPressed(button.event, button.display);
        });
}

DisplayController::~DisplayController() {
    *alive_ = false;
}

bool DisplayController::serves(int display) const {
    return std::find(options_.displays.begin(), options_.displays.end(), display) !=
           options_.displays.end();
}

std::string DisplayController::toString() const {
    std::string out = "Display";
    for (const int d : options_.displays) out += std::to_string(d);
    return out;
}

bool DisplayController::onOwnSide(const domain::PLUG& plug) const {
    if (!options_.ownSideOnly) return true;
    const auto position = config_.getValue("Dispenser/UI/Plugs/" + plug + "/ButtonPos");
    const bool back = position.is_number() && position.get<double>() >= 4;
    return serves(back ? 1 : 0);
}

void DisplayController::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs,
                                    const domain::AuthMethodsMap& authMethods) {
    cpc_ = &cpc;
    authMethods_ = authMethods;
    plugMap_ = &plugs;
    ready_ = true;
    lastDisplay_ = options_.displays.empty() ? 0 : options_.displays.front();
    for (const auto& [name, values] : plugs)
        if (values && onOwnSide(name)) show(name, values->genericControllerState);
}

int DisplayController::displayOf(const domain::PLUG& plug) const {
    const int first = options_.displays.empty() ? 0 : options_.displays.front();
    if (options_.ownSideOnly) return first;
    const auto position = config_.getValue("Dispenser/UI/Plugs/" + plug + "/ButtonPos");
    const int side = position.is_number() && position.get<double>() >= 4 ? 1 : 0;
    return serves(side) ? side : first;
}

void DisplayController::setFocus(int display, const domain::PLUG& plug) {
    focus_.insert_or_assign(display, plug);
    lastDisplay_ = display;
}

std::optional<domain::PLUG> DisplayController::focusOf(int display) const {
    if (const auto it = focus_.find(display); it != focus_.end()) return it->second;
    const auto own = plugs();
    if (own.empty()) return std::nullopt;
    // The display's first plug.
    for (const auto& plug : own)
        if (displayOf(plug) == display) return plug;
    return own.front();
}

std::optional<domain::PLUG> DisplayController::getFocusedPlug() {
    return focusOf(lastDisplay_);
}

std::optional<domain::PLUG> DisplayController::getFocusedPlugOn(int side) {
    if (options_.ownSideOnly || options_.displays.size() < 2 || !serves(side))
        return getFocusedPlug();
    return focusOf(side);
}

std::optional<domain::ProtectionModeEnum> DisplayController::getFocusedAuthenticationMethod() {
    if (method_) return method_;
    const auto plug = getFocusedPlug();
    const auto perPlug = plug ? plugAuthMethods_.find(*plug) : plugAuthMethods_.end();
    const auto& methods = perPlug != plugAuthMethods_.end() ? perPlug->second : authMethods_;
    const auto allowed = [&methods](const std::string& method) {
        const auto it = methods.find(method);
        return it != methods.end() && it->second;
    };
    // The display reads tokens itself (its card reader's Rfid records), so the token screen
    // stands unless payment cards are the plug's only method.
    if (allowed(domain::AUTHENTICATION_METHODS::EMV) &&
        !allowed(domain::AUTHENTICATION_METHODS::TOKEN))
        return domain::ProtectionModeEnum::EMV;
    return domain::ProtectionModeEnum::RFID;
}

std::vector<domain::PLUG> DisplayController::plugs() const {
    std::vector<domain::PLUG> out;
    if (plugMap_)
        for (const auto& [name, values] : *plugMap_)
            if (onOwnSide(name)) out.push_back(name);
    return out;
}

void DisplayController::stateChanged(const domain::PLUG& plug,
                                     const std::string& chrgControllerState) {
    // A vehicle plugged in: the display turns to that plug, where its user identifies.
    if (chrgControllerState == domain::PlugValues::S_CONTRACT_AUTH ||
        chrgControllerState == domain::PlugValues::S_PLUGGED) {
        setFocus(displayOf(plug), plug);
        awaitingIdentification_.insert(plug);
    } else {
        awaitingIdentification_.erase(plug);
    }
    // A vehicle came: a session that ends at this plug from now on shows its end here.
    static const domain::StateGroup idle = {domain::PlugValues::S_BOOT, domain::PlugValues::S_READY,
                                            domain::PlugValues::S_RESERVED,
                                            domain::PlugValues::S_UNAVAILABLE};
    if (!domain::isIn(chrgControllerState, idle)) inUse_.insert(plug);
    show(plug, chrgControllerState);
}

void DisplayController::authSuccessful(const domain::PLUG& plug) {
    awaitingIdentification_.erase(plug);
    const int display = displayOf(plug);
    const bool focused = focusOf(display) == plug;
    show(plug, std::string(AUTH_SUCCESSFUL));
    if (!focused) return;
    for (const auto& other : plugs()) {
        if (displayOf(other) == display && awaitingIdentification_.contains(other)) {
            setFocus(display, other);
            return;
        }
    }
}

void DisplayController::triggerPlugAuthScreen(const domain::PLUG& plugName, bool) {
    setFocus(displayOf(plugName), plugName);
    show(plugName, std::string(IDENTIFICATION));
}

void DisplayController::showEndedTransInfo(const domain::EndedSessionInfo& info,
                                           const domain::EichrechtTransactionDataPtr&) {
    // The session's plug, else the focused one; only a plug this display saw in use shows an
    // end (none on an idle plug at boot, where sessions of an earlier run are concluded).
    std::optional<domain::PLUG> plug;
    if (const auto it = focus_.find(lastDisplay_); it != focus_.end()) plug = it->second;
    std::optional<double> energy;
    if (info) {
        if (const auto it = info->find("plugName"); it != info->end() && it->is_string())
            plug = it->get<std::string>();
        if (const auto it = info->find("energy"); it != info->end() && it->is_number())
            energy = it->get<double>();
    }
    if (!plug || inUse_.erase(*plug) == 0) return;
    show(*plug, energy ? std::string(SESSION_ENDED_AFTER) + fmt::format("{:.2f}", *energy / 1000.0)
                       : std::string(SESSION_ENDED));
}

std::string DisplayController::screenOf(const domain::PLUG& plug) const {
    const auto it = screens_.find(plug);
    if (it != screens_.end()) return it->second;
    // Nothing asked for yet: the plug's state.
    if (plugMap_)
        if (const auto values = plugMap_->find(plug); values != plugMap_->end() && values->second)
            return values->second->ChrgControllerState;
    return {};
}

void DisplayController::buttonPressed(const std::string& event, int display) {
    // A key is a display terminal's post, sent without a login: its lines are bounded, the key
    // cut and escaped.
    const auto note = [&](std::string_view what) {
        const std::string name = toString();
        keys_->log(framework::LogLevel::Info, "Display key", name,
                   name + ": key " +
                       framework::OutsideLog::escaped(
                           framework::OutsideLog::bounded(event, MAX_LOGGED_KEY_BYTES)) +
                       " " + std::string(what));
    };
    const auto own = plugs();
    if (!cpc_ || own.empty()) {
        note("before the charge point controller is ready");
        return;
    }
    if (display == ButtonEvent::ALL_DISPLAYS || !serves(display)) display = lastDisplay_;
    // The plug the driver saw: the focus as the display's page last showed it; a focus that moved
    // by itself since (another vehicle plugged in) is not what the key was pressed for.
    const auto shown = shownFocus_.find(display);
    const domain::PLUG seen = shown != shownFocus_.end() ? shown->second : focusOf(display).value_or(own.front());
    auto at = std::find(own.begin(), own.end(), seen);
    if (at == own.end()) at = own.begin();
    const auto moveTo = [&](const domain::PLUG& plug) {
        setFocus(display, plug);
        shownFocus_.insert_or_assign(display, plug);
    };
    if (event == ButtonEvent::E_HMI_BUTTON_0) {
        moveTo(at == own.begin() ? own.back() : *(at - 1));
    } else if (event == ButtonEvent::E_HMI_BUTTON_1) {
        moveTo(at + 1 == own.end() ? own.front() : *(at + 1));
    } else if (event == ButtonEvent::E_HMI_BUTTON_2 || event == ButtonEvent::E_HMI_BUTTON_3) {
        moveTo(*at);
        cpc_->hmiButtonPushed(event == ButtonEvent::E_HMI_BUTTON_2 ? domain::HMI_BUTTON::START_BUTTON
                                                                  : domain::HMI_BUTTON::STOP_BUTTON,
                              *at);
    } else {
        note("has no function here");
    }
}

std::string DisplayController::page(int display) const {
    std::string rows;
    const auto own = plugs();
    const auto focused = focusOf(display);
    // What the driver at this display sees from now on: the plug a key there acts on.
    if (focused) shownFocus_.insert_or_assign(display, *focused);
    for (const auto& plug : own) {
        const bool focus = focused == plug;
        rows += std::string("<tr") + (focus ? " class=\"focused\"" : "") + "><td>" +
                (focus ? "&#9654; " : "") + uiweb::htmlEscape(plug) + "</td><td>" +
                uiweb::htmlEscape(text(screenOf(plug))) + "</td></tr>\n";
    }
    const std::string title = uiweb::htmlEscape(text("Display")) + " " + std::to_string(display);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
           "content=\"1\">"
           "<title>" +
           title + "</title></head>\n<body><h1>" + title + "</h1><p>" +
           uiweb::htmlEscape(options_.kind) +
           (ready_ ? "" : ", " + uiweb::htmlEscape(text("starting"))) + "</p>\n<table><tr><th>" +
           uiweb::htmlEscape(text("Plug")) + "</th><th>" + uiweb::htmlEscape(text("Screen")) +
           "</th></tr>\n" + rows + "</table></body></html>\n";
}

std::string DisplayController::text(std::string_view screen) const {
    if (!options_.texts) return std::string(screen);
    if (screen.starts_with(AUTH_FAILED))
        return options_.texts->Texts.text(AUTH_FAILED) +
               options_.texts->Errors.text(screen.substr(AUTH_FAILED.size()));
    if (screen.starts_with(SESSION_ENDED_AFTER)) {
        // The catalogue's text holds the place of the charged energy.
        std::string out = options_.texts->Texts.text(SESSION_ENDED_AFTER);
        const auto figure = screen.substr(SESSION_ENDED_AFTER.size());
        if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, figure);
        return out;
    }
    return options_.texts->Texts.text(screen);
}

std::shared_ptr<DisplayController::ScreenListener> DisplayController::watchScreens(
    ScreenListener listener) {
    auto handle = std::make_shared<ScreenListener>(std::move(listener));
    listeners_.push_back(handle);
    return handle;
}

void DisplayController::show(const domain::PLUG& plug, std::string screen) {
    framework::getLogger("Display")->debug("%s %s: %s", toString(), plug, screen);
    screens_[plug] = screen;
    if (listeners_.empty()) return;
    std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
    // A copy: a listener may add or drop listeners.
    const auto listeners = listeners_;
    for (const auto& weak : listeners)
        if (const auto listener = weak.lock()) (*listener)(plug, screen);
}

}  // namespace processes
