/*
 * Coordinates the plugs, sessions, terminals, displays and backend of a charger. The constructor
 * reads the settings, creates the session stores and attaches router handlers; _finishSystemBoot
 * later works out the layout and tells the partners that the controller is ready, and
 * _systemBootFinished puts the enabled plugs into service. Requests from the backend, the web page
 * and the display buttons become PlugAction messages on the router, and their effect is read back
 * from the reported plug values, so some callbacks are answered after a delay. Sessions carry what
 * has to survive between these steps: the user, the stop reason and an action parked until
 * authentication. A shutdown first lets running transactions end, then sends the request, and
 * stops what still runs once the shutdown is carried out.
 */
#include "cpc/Ambrel.hpp"

#include "cpc/ChargerSides.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"

#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace cpc {

using domain::ACTION_RESPONSE;
using domain::AUTHENTICATION_METHODS;
using domain::AUTHORIZATION_MASTERS;
using domain::HMI_BUTTON;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::SessionPtr;
using domain::Sessions;

namespace {

std::string noneOr(const std::optional<std::string>& value) {
    return value ? *value : std::string(framework::kNoneText);
}

// Upper-case hexadecimal of 1 << bit, zero-padded to at least ten digits, for any bit number.
std::string maskText(int bit) {
    // The remainder of a negative number is negative or zero in C++, so a negative bit could index
    // before the start of the digit string.
    if (bit < 0) throw std::invalid_argument("negative error code " + std::to_string(bit));
    // One hexadecimal digit covers four bits: bit % 4 picks the leading digit and bit / 4 counts
    // the zeros behind it. Bit 6 gives "4" and one zero, so "40", padded to "0000000040". Building
    // text instead of shifting keeps large bit numbers from overflowing an integer.
    std::string text(1, "1248"[bit % 4]);
    text.append(static_cast<std::size_t>(bit / 4), '0');
    if (text.size() < 10) text.insert(0, 10 - text.size(), '0');
    return text;
}

// The stored wish whether a plug is in service. actionOnPlug writes it, _checkActionAnswer takes
// it back when the plug did not follow, and _systemBootFinished reads it to choose the plugs to
// enable.
std::string enableKey(const PLUG& plug) {
    return "Dispenser/Plugs/" + plug + "/Enable";
}

// The shutdown callback must hand back an awaitable even when the controller is gone; this one
// completes without doing anything.
boost::asio::awaitable<void> nothingToDo() {
    co_return;
}

}  // namespace

// ------------------------------------------------------------------ construction

Ambrel::Ambrel(framework::Environment& environment_, framework::Router& router,
               framework::Config& config_, HmiControllers hmiControllers,
               std::shared_ptr<domain::OcppControllerI> ocppController, AmbrelComponents components)
    : environment(environment_), config(config_) {
    // The steps build on each other. _attachToFramework sets the logger, loop and router that
    // later steps copy or use, the receipt settings must be read before the sessions receive them,
    // and _keepComponents must have stored the backend and terminals before _createSessions and
    // _setUpCardPayment ask for them.
    _attachToFramework(router);
    _readChargeSessionUrlSettings();
    const auto receiptMode = _readReceiptSettings();
    _keepComponents(std::move(hmiControllers), std::move(ocppController), std::move(components));
    _readAuthorizationSettings();
    _readPlugAndDisplaySettings();
    _createSessions();
    // Tests whether the method is configured at all. The mapped value is still false here, because
    // availability is worked out later.
    if (_allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::EMV))
        _setUpCardPayment(receiptMode);
    _attachPlugValues();
    _readIdentifierSettings();
    _startConfigBackupTask();
}

void Ambrel::_attachToFramework(framework::Router& router) {
    _router = &router;
    _taskManager = environment.taskManager;
    if (!_taskManager) throw std::invalid_argument("Ambrel needs the process's task manager");
    // Without a reactor in the environment the task manager's own loop serves, which is why the
    // manager is checked for null first.
    _loop = environment.reactor ? environment.reactor : &_taskManager->loop();
    // The callback may outlive the controller, so it carries a weak reference to alive_ beside the
    // raw this. Once the members are destroyed lock() yields null and this is not touched. The
    // router handlers and timers further down follow the same pattern, and a new one has to do so
    // too.
    _taskManager->registerShutdownTask(
        SHUTDOWN_TASK_NAME_CPC, [this, alive = std::weak_ptr<bool>(alive_)](
                                    const framework::ShutdownExecutionNotificationMsg* message) {
            return alive.lock() ? _executeShutdown(message) : nothingToDo();
        });
    logger = framework::getLogger("CPC");
    // Registered second: the configuration is written after the controller has shut down.
    _taskManager->registerShutdownTask(
        SHUTDOWN_TASK_NAME_CONFIG,
        [&cfg = config](const framework::ShutdownExecutionNotificationMsg*) {
            return cfg.shutdownConfigWrite();
        });
}

void Ambrel::_readChargeSessionUrlSettings() {
    // With the feature switched off the generator stays unset and none of its other settings are
    // read.
    if (!isTrue(config.getValue(ChargeSessionUrlGenerator::ENABLED_JSON_PATH))) return;
    auto baseUrl = config.getValue(ChargeSessionUrlGenerator::BASE_URL_JSON_PATH);
    auto pattern = config.getValue(ChargeSessionUrlGenerator::PATTERN_JSON_PATH);
    auto identity = ChargeSessionUrlGenerator::chargeBoxIdentity(config);
    _chargeSessionUrlGenerator =
        std::make_unique<ChargeSessionUrlGenerator>(baseUrl, pattern, identity);
}

// The mode is returned as well as evaluated, because the constructor passes it on to
// _setUpCardPayment. A missing endpoint does not stop the start-up; it is reported as a warning.
nlohmann::ordered_json Ambrel::_readReceiptSettings() {
    auto receiptMode = config.getValue("Dispenser/PaymentTerminal/ReceiptMode");
    _useQRReceiptForEMV = receiptMode == domain::ReceiptModes::QR_CODE;
    if (receiptMode == domain::ReceiptModes::SUMMARY_AND_QR_CODE) {
        _qrEncodedReceiptEndpoint =
            config.getValue("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint");
        if (!isTrue(*_qrEncodedReceiptEndpoint))
            framework::logToWarnings("Receipt mode is set to " +
                                     domain::ReceiptModes::SUMMARY_AND_QR_CODE +
                                     ", but no QrEncodedReceiptEndpoint is given");
    }
    return receiptMode;
}

void Ambrel::_keepComponents(HmiControllers hmiControllers,
                             std::shared_ptr<domain::OcppControllerI> ocppController,
                             AmbrelComponents components) {
    _hmiControllers = std::move(hmiControllers);
    // Counted from the member, since the parameter has been moved from in the line before.
    _amountOfDisplays = _hmiControllers.size();
    // Absent components become empty containers, so later loops and the _midMap.empty() tests need
    // no separate case for them.
    _midMap = components.midMap.value_or(MidMap{});
    _ocppController = std::move(ocppController);
    _terminals = components.terminals.value_or(TerminalSides{});
    if (components.basicModules)
        for (const auto& module : *components.basicModules) _basicModules.push_back(module);
}

void Ambrel::_readAuthorizationSettings() {
    _authorizationMaster = config.getValue("Dispenser/Auth/AuthorizationMaster");
    // Each allowed method starts as not available.
    for (const auto& method : AUTHENTICATION_METHODS::SUPPORTED_AUTHENTICATION_METHODS)
        if (isTrue(config.getValue("Dispenser/Auth/AllowedAuthMethods/" + method)))
            _allowedAuthenticationMethods.insert_or_assign(method, false);
    _allowAllOffline = config.getValue("Dispenser/Auth/AllowAllOffline");
    _allowStopWithoutAuthentication =
        config.getValue("Dispenser/Auth/AllowStopWithoutAuthentication");
    _noAuthToStopRemoteStartTransaction =
        config.getValue("Dispenser/Auth/NoAuthToStopRemoteStartTransaction");
    // Lets remoteStart open a session on a ready plug that has none yet. Kept as the configured
    // value and evaluated with isTrue at the point of use.
    bAuthFirstAllowed = config.getValue("Dispenser/Auth/AllowAuthenticationFirst");
}

void Ambrel::_readPlugAndDisplaySettings() {
    // A setting that is not an array leaves the list empty, and entries that are not strings are
    // dropped, so neither raises an exception while the controller is being built.
    if (const auto configured = config.getValue("Dispenser/Plugs/ConfiguredPlugs");
        configured.is_array())
        for (const auto& plug : configured)
            if (plug.is_string()) _configuredPlugs.push_back(plug.get<std::string>());
    autoSelectEmvOnScan = config.getValue("Dispenser/UI/AutoSelectEmvOnScan");
    autoDetectRfidOnScan = config.getValue("Dispenser/UI/AutoDetectRfidOnScan");
    _bQRCodePossible = isTrue(config.getValue("OCPP/DeviceParameters/empQRCodeBaseURL"));
}

void Ambrel::_createSessions() {
    // The callbacks given to the session stores copy the logger and the loop pointer instead of
    // capturing this, so they do not depend on the controller's lifetime. Without a backend the
    // list of session ids in use is empty.
    _sessions = std::make_unique<Sessions>(
        environment, domain::SessionsOptions{
                         .useQRReceiptForEMV = _useQRReceiptForEMV,
                         .warn = [log = logger](const std::string& text) { log->warning(text); },
                         .sessionIdsInUse = _ocppController ? _ocppController->sessionIdsInUse()
                                                            : std::vector<std::string>{}});
    // Beside the session file: the receipts of sessions that ended before a restart still
    // find them.
    _endedSessions = domain::EndedSessions(domain::EndedSessionsOptions{
        .file = _sessions->file().parent_path() / "endedSessions.json",
        .wallSeconds = [loop = _loop] { return loop->wallSeconds(); },
        .warn = [log = logger](const std::string& text) { log->warning(text); }});
    // The stopwatch runs on monotonic time, which an adjustment of the clock does not shift. The
    // ended sessions above get wall time instead, because their entries must still be meaningful
    // after a restart.
    _sessionsSW =
        std::make_unique<framework::Stopwatch>([loop = _loop] { return loop->monotonic(); });
}

void Ambrel::_setUpCardPayment(const nlohmann::ordered_json& receiptMode) {
    _priceManager = std::make_unique<PriceManager>(config);
    // A charger with cloud terminals alone skips the tariff check; one local terminal on either
    // side is enough to need it.
    if (_hasLocalTerminal()) _priceManager->checkAndBuildTariffConfig();
    const bool localSettlement = isTrue(config.getValue("OCPP/Enable")) &&
                                 isTrue(config.getValue("OCPP/DTMs/SendLocalEMVSettlement"));
    // The receipt generator is needed when settlements are sent over OCPP or when the receipt
    // combines summary and QR code. With OCPP enabled, SendLocalEMVSettlement off and the mode
    // QR_CODE, the method ends here: the price manager exists, but _receiptItemsGenerator stays
    // unset.
    if (!localSettlement && receiptMode != domain::ReceiptModes::SUMMARY_AND_QR_CODE) return;
    auto language = config.getValue("Dispenser/Language");
    auto header = config.getValue("Dispenser/PaymentTerminal/ReceiptHeader");
    auto footer = config.getValue("Dispenser/PaymentTerminal/ReceiptFooter");
    _receiptItemsGenerator = std::make_unique<ReceiptItemsGenerator>(
        ReceiptItemsGenerator::Options{.languages = {std::move(language)},
                                       .receiptHeader = std::move(header),
                                       .receiptFooter = std::move(footer)});
}

// Local means that the terminal is not a CloudTerminal or a type derived from it. With no
// terminals on any side the result is false.
bool Ambrel::_hasLocalTerminal() const {
    return std::any_of(_terminals.begin(), _terminals.end(), [](const TerminalList& side) {
        return std::any_of(side.begin(), side.end(), [](const domain::TerminalPtr& terminal) {
            return !std::dynamic_pointer_cast<domain::CloudTerminal>(terminal);
        });
    });
}

void Ambrel::_attachPlugValues() {
    _router->registerHandler<domain::PlugValuesMessage>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::PlugValuesMessage& message) {
            if (alive.lock()) _receivePlugValues(message);
        });
    // The plugs' power limits bound what their registers may count.
    _router->registerHandler<domain::PlugPowerLimitMsg>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::PlugPowerLimitMsg& m) {
            if (!alive.lock()) return;
            auto& held = _plugPowerLimits[m.plugName];
            // The old limit has to be saved before it is overwritten. After reports of 50 and then
            // 30, before holds 50, limit holds 30 and since marks the moment of the change.
            held.before = held.limit;
            held.limit = m.powerLimit;
            held.since = _loop->monotonic();
        });
    // The statistics keep the plugs' statistics of the plug map.
    _statistics = environment.statistics;
    if (_statistics)
        _statistics->registerSource(
            "Plugs",
            [this, alive = std::weak_ptr<bool>(alive_)] {
                // Starts as an empty object, so a charger without plugs, or a controller already
                // destroyed, reports {} and not null.
                nlohmann::ordered_json out = nlohmann::ordered_json::object();
                if (!alive.lock()) return out;
                for (const auto& [name, pv] : plugs) out[name] = pv->statistics;
                return out;
            },
            [](const nlohmann::ordered_json&) {});
    // Sent last: the plugs' values may arrive as soon as this is out, and the handlers above have
    // to be in place by then.
    _router->send(domain::ReadyToReceivePlugValuesMsg{});
}

void Ambrel::_readIdentifierSettings() {
    // An unset or empty identifier reads as "0".
    auto idTagEmv = config.getValue("OCPP/idTagEMV");
    if (!isTrue(idTagEmv)) idTagEmv = 0;
    _cfgIdTagEmv = framework::valueText(idTagEmv);
    _cfgIdTagAutocharge = framework::valueText(config.getValue("OCPP/idTagAutocharge"));
    _cfgIdTagConversionMode = config.getValue("OCPP/idTagConversion");
    auto idTagWildcard = config.getValue("OCPP/idTagWildcard");
    if (!isTrue(idTagWildcard)) idTagWildcard = 0;
    _cfgIdTagWildcard = framework::valueText(idTagWildcard);
}

// Cancels what the loop could still run on this object. The handlers registered with the router,
// the task manager and the statistics rely on alive_ instead. The plug shutdown coroutine uses
// this without that guard, so its cancellation must stay. The two tasks are tested for null
// because the plug shutdown task exists only after a shutdown had to wait.
Ambrel::~Ambrel() {
    *alive_ = false;
    _midInitTimeoutHandle.cancel();
    _scheduledShutdownHandle.cancel();
    _plugReportWaitHandle.cancel();
    if (_plugShutdownTask) _plugShutdownTask->cancel();
    if (_configBackupTask) _configBackupTask->cancel();
}

bool Ambrel::isTrue(const nlohmann::ordered_json& value) const {
    return framework::isTruthy(value);
}

bool Ambrel::authorizationMasterIs(const std::string& master) const {
    return _authorizationMaster == master;
}

void Ambrel::notAvailable(const char* operation) const {
    throw std::logic_error(std::string("Ambrel::") + operation + " is not available");
}

// ------------------------------------------------------------------ charger layout

void Ambrel::_setupChargerLayout() {
    // Works out which plugs, terminals and display belong to which side. _layoutSidePerPlug leads
    // from a plug to its side and _layoutPerSide from the side to its parts. The lookups below go
    // through these maps, so this must run before them and after the plugs are known.
    const bool bHasBackside = hasBackside(config);
    std::vector<PLUG> frontPlugs, backPlugs;
    for (const auto& [plug, pv] : plugs) {
        auto position = config.getValue(fmt::format("Dispenser/UI/Plugs/{}/ButtonPos", plug));
        // The side cannot be chosen without a position, so a missing or non-numeric one ends the
        // boot with an exception that names the plug.
        if (!position.is_number())
            throw std::invalid_argument("Button position of " + plug +
                                        " is not a number: " + position.dump());
        // Positions below 4 are on the front, the rest on the back: a plug at 3 goes to FRONT, one
        // at 4 to BACK.
        if (position.get<double>() < 4) {
            _layoutSidePerPlug.insert_or_assign(plug, FRONT);
            frontPlugs.push_back(plug);
        } else {
            _layoutSidePerPlug.insert_or_assign(plug, BACK);
            backPlugs.push_back(plug);
        }
    }

    // Stands in for a side that has no terminal list, so _terminals is not indexed past its end.
    static const TerminalList kNoTerminals;
    const TerminalList& frontOwn = _terminals.size() > FRONT ? _terminals[FRONT] : kNoTerminals;
    const TerminalList& backOwn = _terminals.size() > BACK ? _terminals[BACK] : kNoTerminals;
    std::shared_ptr<const TerminalList> frontTerminals, backTerminals;
    // With two displays outside Docker each side keeps its own terminals. Otherwise both sides
    // share one list with the front terminals first: A in front and B at the back give {A, B} for
    // either side, so a plug reaches both terminals whichever side it is on.
    if (_amountOfDisplays > 1 && !framework::FeatureFlags::DOCKER()) {
        frontTerminals = std::make_shared<const TerminalList>(frontOwn);
        backTerminals = std::make_shared<const TerminalList>(backOwn);
    } else {
        TerminalList shared = frontOwn;
        shared.insert(shared.end(), backOwn.begin(), backOwn.end());
        frontTerminals = std::make_shared<const TerminalList>(std::move(shared));
        backTerminals = frontTerminals;
    }

    // The front display is read without a further test in the next line, so an empty list has to
    // be refused here.
    if (_hmiControllers.empty()) throw std::invalid_argument("The charger has no display");
    auto frontDisplay = _hmiControllers[FRONT];
    std::shared_ptr<domain::UIControllerI> backDisplay;
    // A single display on a charger with a back side serves both sides. Without a back side the
    // back display stays null and its table cell is empty.
    if (_amountOfDisplays > 1)
        backDisplay = _hmiControllers[BACK];
    else if (bHasBackside)
        backDisplay = frontDisplay;

    // Forty is a minimum width: longer text is not cut, it pushes the border out instead.
    auto cell = [](const std::string& text) { return fmt::format("|{:^40}|", text); };
    auto row = [&](const std::string& front, const std::string& back) {
        return cell(front) + (bHasBackside ? cell(back) : std::string()) + "\n";
    };
    // The two sides may have lists of different lengths, so a row past the end of one list, or an
    // empty terminal pointer, yields an empty cell.
    auto terminalText = [](const TerminalList& list, std::size_t i) {
        return i < list.size() && list[i] ? list[i]->toString() : std::string();
    };
    std::string table = bHasBackside ? std::string(20, ' ') + "Detected Charger Layout" +
                                           std::string(21, ' ') + "\n"
                                     : std::string("Detected Charger Layout\n");
    table += row("FRONT", "BACK");
    const std::size_t terminalRows = std::max(frontTerminals->size(), backTerminals->size());
    for (std::size_t i = 0; i < terminalRows; ++i)
        table += row(terminalText(*frontTerminals, i), terminalText(*backTerminals, i));
    table += row(frontDisplay ? frontDisplay->toString() : std::string(),
                 backDisplay ? backDisplay->toString() : std::string());
    const std::size_t plugRows = std::max(frontPlugs.size(), backPlugs.size());
    for (std::size_t i = 0; i < plugRows; ++i)
        table += row(i < frontPlugs.size() ? frontPlugs[i] : std::string(),
                     i < backPlugs.size() ? backPlugs[i] : std::string());
    logger->info(table);

    if (!frontPlugs.empty() || !frontTerminals->empty() || frontDisplay)
        _layoutPerSide.insert_or_assign(FRONT, SideEntry{frontPlugs, frontTerminals, frontDisplay});
    // The back entry depends on the configured back side alone, not on the plugs found. The lookup
    // of a plug at position 4 or above relies on this entry being there.
    if (bHasBackside)
        _layoutPerSide.insert_or_assign(BACK, SideEntry{backPlugs, backTerminals, backDisplay});
}

// Both at() calls throw std::out_of_range for a plug that the layout does not hold, so the plug
// has to be checked beforehand, as hmiButtonPushed does.
std::shared_ptr<domain::UIControllerI> Ambrel::_getHmiByPlug(const PLUG& plug) const {
    return _layoutPerSide.at(_layoutSidePerPlug.at(plug)).HMI;
}

// The reference points into the list owned by the layout entry and must not be kept beyond a new
// run of _setupChargerLayout, which replaces the entries.
const TerminalList& Ambrel::_getTerminalsByPlug(const PLUG& plug) const {
    return *_layoutPerSide.at(_layoutSidePerPlug.at(plug)).TERMINALS;
}

// A terminal without a side, or with a side that the layout does not have, is served by the front
// display. The front entry itself must exist, or at() throws.
std::shared_ptr<domain::UIControllerI> Ambrel::_getHmiByTerminal(
    std::optional<int> terminalSide) const {
    if (terminalSide) {
        auto it = _layoutPerSide.find(*terminalSide);
        if (it != _layoutPerSide.end()) return it->second.HMI;
    }
    return _layoutPerSide.at(FRONT).HMI;
}

// Compares ChrgControllerState, whereas actionOnPlug decides by genericControllerState. These are
// separate fields, so a state group has to be chosen to fit the one tested here.
std::vector<PLUG> Ambrel::_getPlugsByState(const domain::StateGroup& plugstates) const {
    std::vector<PLUG> result;
    for (const auto& [plug, pv] : plugs)
        if (domain::isIn(pv->ChrgControllerState, plugstates)) result.push_back(plug);
    return result;
}

std::optional<PLUG> Ambrel::_getPlugFromConnectorId(int connectorId) const {
    for (const auto& [plug, pv] : plugs)
        if (pv->connectorId == connectorId) return plug;
    return std::nullopt;
}

// ------------------------------------------------------------------ plug actions

void Ambrel::actionOnPlug(const std::string& plugAction, const std::optional<PLUG>& plug,
                          const domain::UserPtr& user, domain::ActionCallback callback) {
    // A branch either sets the answer, which is sent at the end, or leaves it empty and sets a
    // delay, after which _checkActionAnswer judges the result. With neither, the callback hears
    // NOT_SUPPORTED_RESPONSE, unless remoteStart has already answered and emptied it.
    std::optional<std::string> answer;
    double delay = 0;
    const bool knownPlug = plug && plugs.contains(*plug);

    if (domain::isIn(plugAction, PLUG_ACTION::ALLOWED_PLUG_ACTIONS)) {
        if (knownPlug) {
            const auto pv = plugs.at(*plug);
            const bool availability = plugAction == PLUG_ACTION::SET_AVAILABLE_ACTION ||
                                      plugAction == PLUG_ACTION::SET_UNAVAILABLE_ACTION;
            // A faulted plug still takes a change of its availability. It is answered at once and
            // not by the delayed check, since that check judges by the plug's reported state.
            if (domain::isIn(pv->genericControllerState, PlugValues::ERROR_STATES) &&
                availability) {
                // Kept for the plug's return from its fault, and across a restart.
                config.setValue(enableKey(*plug), plugAction == PLUG_ACTION::SET_AVAILABLE_ACTION);
                _executePlugAction(*plug, plugAction);
                answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
            } else if (domain::isIn(pv->genericControllerState, PlugValues::ERROR_STATES)) {
                // Other actions on a faulted plug, a stop or an unlock included, are refused
                // without sending anything.
                answer = ACTION_RESPONSE::FAULTED_RESPONSE;
            } else if (plugAction == PLUG_ACTION::UNLOCK_ACTION) {
                auto running = _sessions->get(
                    {.plug = *plug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
                // Set before any action goes out, so that the transaction ends with this reason.
                // It replaces a reason named earlier.
                if (running) running->stopReason = Sessions::STOPREASON_UNLOCK_COMMAND;
                // A locked lock master gets the unlock and is answered later, when the lock has
                // opened or the time is up. One that is already open is accepted at once. A plug
                // that is not lock master cannot be unlocked this way, yet its running transaction
                // is stopped all the same.
                if (pv->bIsLockMaster && pv->bIsLocked) {
                    _executePlugAction(*plug, PLUG_ACTION::UNLOCK_ACTION);
                    delay = OCPP_UNLOCK_ACTION_RESULT_TIMEOUT;
                } else if (pv->bIsLockMaster) {
                    // Unlocked already; a transaction on it ends as the unlock asks.
                    if (running) _executePlugAction(*plug, PLUG_ACTION::STOP_ACTION);
                    answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
                } else {
                    if (running) _executePlugAction(*plug, PLUG_ACTION::STOP_ACTION);
                    answer = ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE;
                }
            } else if (plugAction == PLUG_ACTION::SET_AVAILABLE_ACTION) {
                // Also a plug still to leave service once free (its values may not show it yet).
                if (_outOfService(*plug)) {
                    // Stored before the action is sent. If the plug does not follow within the
                    // delay, _checkActionAnswer writes the opposite value back.
                    config.setValue(enableKey(*plug), true);
                    _executePlugAction(*plug, PLUG_ACTION::SET_AVAILABLE_ACTION);
                    delay = OCPP_ACTION_RESULT_TIMEOUT;
                } else {
                    answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
                }
            } else if (plugAction == PLUG_ACTION::SET_UNAVAILABLE_ACTION) {
                if (pv->genericControllerState != PlugValues::S_UNAVAILABLE) {
                    config.setValue(enableKey(*plug), false);
                    _executePlugAction(*plug, PLUG_ACTION::SET_UNAVAILABLE_ACTION);
                    delay = OCPP_ACTION_RESULT_TIMEOUT;
                } else {
                    answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
                }
            } else if (plugAction == PLUG_ACTION::STOP_ACTION) {
                auto running = getSessions(
                    {.plug = *plug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
                // A stop needs a running transaction. One that was deauthorized can be stopped
                // from here only while OCPP is the authorization master; under another master the
                // request is rejected.
                if (!running) {
                    answer = ACTION_RESPONSE::REJECTED_RESPONSE;
                } else if (running->stopReason == Sessions::STOPREASON_DE_AUTHORIZED &&
                           !authorizationMasterIs(AUTHORIZATION_MASTERS::OCPP)) {
                    answer = ACTION_RESPONSE::REJECTED_RESPONSE;
                } else {
                    if (running->stopReason == Sessions::STOPREASON_DE_AUTHORIZED) {
                        const std::string line =
                            running->plug + ":   Transaction " +
                            (running->transactionId ? std::to_string(*running->transactionId)
                                                    : std::string(framework::kNoneText)) +
                            " running on Session " + running->sessionId + ", was DeAuthorized";
                        framework::logToCharge(line);
                        logger->info(line);
                    }
                    _executePlugAction(*plug, PLUG_ACTION::STOP_ACTION);
                    _endTransactionAfterTransfer(*plug, *pv);
                    answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
                }
            } else if (plugAction == PLUG_ACTION::REMOTE_START_ACTION) {
                answer = remoteStart(plug, user, callback);
            }
        } else if (plugAction == PLUG_ACTION::REMOTE_START_ACTION && user &&
                   (!plug || plug->empty())) {
            // Without a plug name remoteStart picks the plug itself. A name that is given but
            // unknown does not come here; it ends as not supported.
            answer = remoteStart(std::nullopt, user, callback);
        }
    } else if (domain::isIn(plugAction, PLUG_ACTION::WEB_UI_PLUG_ACTIONS) && knownPlug) {
        // A test action sent to its plug is accepted; one the plug does not take is not.
        if (domain::isIn(plugAction, PLUG_ACTION::WEB_UI_REAL_PLUG_ACTIONS) ||
            (domain::isIn(plugAction, PLUG_ACTION::WEB_UI_DUMMY_PLUG_ACTIONS) &&
             plugs.at(*plug)->type == PlugValues::PLUG_TYPE_DUMMY)) {
            _executePlugAction(*plug, plugAction);
            answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
        }
    } else if (domain::isIn(plugAction, PLUG_ACTION::WEB_UI_ERROR_ACTIONS) && knownPlug) {
        // Without the page's error parameters there is nothing to send.
        if (callback.errorParameters) {
            const auto parameters = callback.errorParameters();
            _executePlugAction(*plug, plugAction, parameters.errorCode, parameters.persistent);
            answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
        }
    }

    logger->info(fmt::format("Requested action:{} on {}, answer:{}", plugAction, noneOr(plug),
                             noneOr(answer)));
    if (callback && answer) {
        callback(*answer);
    } else if (callback && delay > 0 && plugAction == PLUG_ACTION::UNLOCK_ACTION) {
        // Answered once the connector reports itself unlocked, at the latest after the delay.
        auto pending = std::make_shared<domain::ActionCallback>(callback);
        // The unlock report and the timeout share this one callback object. answerOnce empties it
        // on the first use, so whichever comes second finds nothing to call and the requester
        // hears a single answer.
        _pendingUnlocks.push_back({*plug, pending});
        checkAnswerLater([pending](const std::string& result) { answerOnce(*pending, result); },
                         *plug, plugAction, delay);
    } else if (callback && delay > 0) {
        checkAnswerLater(callback, *plug, plugAction, delay);
    } else if (callback) {
        callback(ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE);
    }
}

void Ambrel::answerOnce(domain::ActionCallback& callback, const std::string& result) {
    if (!callback) return;
    const domain::ActionCallback answered = std::move(callback);
    // A moved-from object need not be empty, so it is cleared explicitly. This happens before the
    // call, so that an answer leading back here cannot be given twice.
    callback = {};
    answered(result);
}

void Ambrel::_answerUnlocked(const PLUG& plug, const domain::PlugValues& pv) {
    // Taken out first: an answer may lead to another unlock.
    std::vector<PendingUnlock> unlocked;
    // Entries of other plugs, and those of this plug while its lock is still closed, stay in the
    // list. Entries answered by the timeout are removed whichever plug they belong to.
    std::erase_if(_pendingUnlocks, [&](PendingUnlock& pending) {
        if (!*pending.callback) return true;  // answered after the delay
        if (pending.plug != plug || pv.bIsLocked) return false;
        unlocked.push_back(std::move(pending));
        return true;
    });
    for (auto& pending : unlocked)
        answerOnce(*pending.callback, ACTION_RESPONSE::ACCEPTED_RESPONSE);
}

// Callback, plug and action are copied into the task, because the caller's arguments may be gone
// when the delay has passed.
void Ambrel::checkAnswerLater(const domain::ActionCallback& callback, const PLUG& plug,
                              const std::string& action, double delay) {
    _taskManager->registerAnonymousTask(
        "CPC-checkActionAnswer" + action,
        [this, alive = std::weak_ptr<bool>(alive_), callback, plug, action] {
            if (alive.lock()) _checkActionAnswer(callback, plug, action);
        },
        delay);
}

// Gives the acceptance before the authorization that follows, so that it precedes whatever the
// authorization sets off. remoteStart takes the callback by reference, so emptying it here also
// keeps actionOnPlug from sending a second answer.
void Ambrel::acceptEarly(domain::ActionCallback& callback) {
    if (callback) {
        auto answered = std::move(callback);
        callback = {};
        answered(ACTION_RESPONSE::ACCEPTED_RESPONSE);
    }
}

// Returns an answer for the caller to send, or nullopt when acceptEarly has dealt with it. The
// cases are tried in a fixed order: no plug named, a session awaiting authorization, a plug free
// to start, a reserved plug. Whatever fits none of them is rejected.
std::optional<std::string> Ambrel::remoteStart(const std::optional<PLUG>& plug,
                                               const domain::UserPtr& user,
                                               domain::ActionCallback& callback) {
    if (!user) return ACTION_RESPONSE::REJECTED_RESPONSE;
    // A plug out of service, or to be once it is free, starts nothing.
    if (plug && _outOfService(*plug)) return ACTION_RESPONSE::REJECTED_RESPONSE;
    if (!plug) {
        // Without a named plug the target has to be unambiguous. One plug waiting for
        // authorization is taken; with none, or with two, the request is rejected because there is
        // no telling which vehicle is meant.
        auto waiting = _getPlugsByState({PlugValues::S_CONTRACT_AUTH});
        if (waiting.size() != 1 || _outOfService(waiting.front()))
            return ACTION_RESPONSE::REJECTED_RESPONSE;
        auto session =
            getSessions({.plug = waiting.front(), .sessionState = Sessions::AUTHORIZATION_STATES});
        // Nothing to bind to.
        if (!session) return ACTION_RESPONSE::REJECTED_RESPONSE;
        // A session a payment card is being authorized for (or was) is the card's: taken over,
        // the card's funds would stay held with no session to capture or release them.
        if (session->isEMVTransaction()) {
            logger->info("RemoteStart refused: Session " + session->sessionId +
                         " is paid by a payment card");
            return ACTION_RESPONSE::REJECTED_RESPONSE;
        }
        session->user = user;
        user->bIsRemoteStart = true;
        acceptEarly(callback);
        // A user who arrives with the status ACCEPTED needs no further authorization. The same
        // choice is made in each of the cases below.
        if (user->status == domain::User::ACCEPTED)
            _authorizationSuccessful(session);
        else
            _authorize(session);
        return std::nullopt;
    }

    auto awaitingAuth =
        getSessions({.plug = *plug, .sessionState = domain::StateGroup{Sessions::AWAITING_AUTH}});
    auto reserved =
        getSessions({.plug = *plug, .sessionState = domain::StateGroup{Sessions::RESERVED}});
    auto anySession = getSessions({.plug = *plug});
    // The whole charger's reservation stays with its id tag: while another plug is free it moves
    // there, and this plug starts for the central system's id tag.
    bool released = false;
    // The move stands last in the condition because it changes sessions: it is tried only for a
    // reservation of the whole charger that is not marked bReservationReceipted and whose id tag
    // differs from the requested one. Both tags are brought into the internal form first, so a
    // difference in notation does not count.
    if (reserved && reserved->bChargerReservation && !reserved->bReservationReceipted &&
        reserved->user &&
        domain::formatForInternalIdTag(reserved->user->idTag) !=
            domain::formatForInternalIdTag(user->idTag) &&
        _moveChargerReservationFrom(*plug)) {
        // The move has changed the sessions of this plug, so the results looked up before it are
        // stale: one is dropped and the other is fetched again.
        reserved = nullptr;
        anySession = getSessions({.plug = *plug});
        released = true;
    }

    if (awaitingAuth) {
        awaitingAuth->user = user;
        user->bIsRemoteStart = true;
        acceptEarly(callback);
        addPriceCalculatorToCloudPaymentSession(awaitingAuth);
        if (user->status == domain::User::ACCEPTED)
            _authorizationSuccessful(awaitingAuth);
        else
            _authorize(awaitingAuth);
        return std::nullopt;
    }
    // A plug whose reservation was just moved may start regardless of the setting and of its
    // reported state, which may still be the reserved one. Other plugs need the setting, no
    // session and the ready state.
    if ((released || isTrue(bAuthFirstAllowed)) && !anySession &&
        (released || plugs.at(*plug)->genericControllerState == PlugValues::S_READY)) {
        auto newSession = _startSession(*plug, std::nullopt, std::nullopt, user->idTag);
        if (!newSession) return ACTION_RESPONSE::REJECTED_RESPONSE;
        // _startSession received only the id tag, so what else came with the requesting user is
        // copied to the new session's user. The status has to be there before it is tested below.
        newSession->user->bIsRemoteStart = true;
        newSession->user->backendIdTag = user->backendIdTag;
        newSession->user->status = user->status;
        newSession->user->bIsCloudPayment = user->bIsCloudPayment;
        acceptEarly(callback);
        addPriceCalculatorToCloudPaymentSession(newSession);
        if (newSession->user->status == domain::User::ACCEPTED)
            _authorizationSuccessful(newSession);
        else
            _authorize(newSession);
        return std::nullopt;
    }
    if (reserved) {
        if (reserved->user) reserved->user->bIsRemoteStart = true;
        reserved->bIsAuthFirst = true;
        const bool preAccepted = user->status == domain::User::ACCEPTED;
        // From here both names refer to the same user object, so the comparison of id tags that
        // follows holds and the reservation is turned into a start.
        if (preAccepted) reserved->user = user;
        // For the holder of the reservation the session goes on to wait for the vehicle and the
        // plug is released from its reserved state. With a different id tag the session waits for
        // authorization again, the plug stays reserved and _reAuthorize decides.
        if (reserved->user && reserved->user->idTag == user->idTag) {
            reserved->user->status = domain::User::ACCEPTED;
            _changeSessionState(reserved, Sessions::AWAITING_PLUG_IN);
            _executePlugAction(*plug, PLUG_ACTION::SET_UNRESERVED_ACTION);
            acceptEarly(callback);
        } else {
            acceptEarly(callback);
            _changeSessionState(reserved, Sessions::AWAITING_AUTH);
        }
        addPriceCalculatorToCloudPaymentSession(reserved);
        if (preAccepted)
            _authorizationSuccessful(reserved);
        else
            _reAuthorize(reserved, user);
        return std::nullopt;
    }
    // Reached, for example, by a plug that is already charging, or by a free one while
    // authentication first is not allowed.
    return ACTION_RESPONSE::REJECTED_RESPONSE;
}

// ------------------------------------------------------------------ plug action messages

void Ambrel::_executePlugAction(const PLUG& plug, const std::string& action, int errorCode,
                                bool persistent) {
    logger->info(fmt::format("Execute Action:{}, on {}", action, plug));
    _sendPlugAction(plug, action, errorCode, persistent);
}

void Ambrel::_sendPlugAction(const PLUG& plug, const std::string& action, int errorCode,
                             bool persistent) {
    // The message is all that happens here: there is no return value, and the effect shows later
    // in the values the plug reports. That is why actionOnPlug has some answers checked after a
    // delay.
    domain::PlugAction record;
    record.plug = plug;
    record.action = action;
    record.errorCode = errorCode;
    record.persistentError = persistent;
    _router->send(std::move(record));
}

void Ambrel::_setExternalPlugError(const PLUG& plug, int error, bool persistent) {
    // The error is passed as a bit number and logged as the mask it stands for: 5 appears as
    // 0000000020. A negative number makes maskText throw, so nothing is sent for it.
    logger->info(fmt::format("Set {} Error on {}, is persistent {}", maskText(error), plug,
                             framework::boolText(persistent)));
    domain::PlugAction record;
    record.plug = plug;
    record.action = PLUG_ACTION::SET_ERROR_ACTION;
    record.errorCode = error;
    record.persistentError = persistent;
    _router->send(std::move(record));
}

void Ambrel::_clearExternalPlugError(const PLUG& plug) {
    logger->info("Clear Error");
    domain::PlugAction record;
    record.plug = plug;
    record.action = PLUG_ACTION::CLEAR_ERROR_ACTION;
    _router->send(std::move(record));
}

void Ambrel::setPersistentMalfunction() {
    // Latched: plugs that report only later get the error as they appear.
    _persistentMalfunction = true;
    for (const auto& [plug, pv] : plugs)
        _setExternalPlugError(plug, domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION, true);
}

// Judges an action by the state the plug has reached when the delay is over, not by a reply to the
// message. The plug has to be known still, or at() throws.
void Ambrel::_checkActionAnswer(const domain::ActionCallback& callback, const PLUG& plug,
                                const std::string& action) {
    const auto pv = plugs.at(plug);
    const std::string& state = pv->ChrgControllerState;
    std::string answer;
    if (action == PLUG_ACTION::SET_RESERVED_ACTION) {
        answer = _reservationAnswer(plug);
        // A reservation that the plug did not take must not leave its session behind, or later
        // requests would find the plug reserved.
        if (answer != ACTION_RESPONSE::ACCEPTED_RESPONSE)
            _sessions->removeSession(getSessions(
                {.plug = plug, .sessionState = domain::StateGroup{Sessions::RESERVED}}));
    } else if (action == PLUG_ACTION::SET_UNAVAILABLE_ACTION) {
        if (state == PlugValues::S_UNAVAILABLE) {
            answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
        } else if (pv->goToUnavailableAfterReadyState) {
            // The plug is still in use and leaves service once it is free, so the stored setting
            // stays as it is.
            answer = ACTION_RESPONSE::SCHEDULED_RESPONSE;
        } else {
            answer = ACTION_RESPONSE::REJECTED_RESPONSE;
            // Takes back what actionOnPlug stored. Otherwise the next start would not put the plug
            // into service, although the request to remove it was rejected.
            config.setValue(enableKey(plug), true);
        }
    } else if (action == PLUG_ACTION::SET_AVAILABLE_ACTION) {
        if (state != PlugValues::S_UNAVAILABLE) {
            answer = ACTION_RESPONSE::ACCEPTED_RESPONSE;
        } else if (!pv->goToUnavailableAfterReadyState) {
            // The plug still reports itself unavailable but is no longer marked to leave service,
            // which counts as a change under way. With the mark still set the request is rejected
            // and the setting goes back to false.
            answer = ACTION_RESPONSE::SCHEDULED_RESPONSE;
        } else {
            answer = ACTION_RESPONSE::REJECTED_RESPONSE;
            config.setValue(enableKey(plug), false);
        }
    } else if (action == PLUG_ACTION::UNLOCK_ACTION) {
        // If the lock opened in time, _answerUnlocked has given the answer already; this verdict
        // then meets an emptied callback and is dropped by answerOnce.
        answer =
            pv->bIsLocked ? ACTION_RESPONSE::REJECTED_RESPONSE : ACTION_RESPONSE::ACCEPTED_RESPONSE;
    }
    callback(answer);
}

std::string Ambrel::_reservationAnswer(const PLUG& plug) {
    const std::string& state = plugs.at(plug)->ChrgControllerState;
    bool reserved = false;
    bool inUse = false;
    for (const auto& session : getSessionList({.plug = plug})) {
        if (session->state == Sessions::RESERVED)
            reserved = true;
        else if (domain::isIn(session->state, Sessions::ACTIVE_STATES))
            inUse = true;
    }
    // Acceptance needs both sides: the plug reports itself reserved and a reserved session exists.
    // After that the order sets the priority of the reasons, so a faulted plug with a vehicle on
    // it answers as faulted and not as occupied.
    if (state == PlugValues::S_RESERVED && reserved) return ACTION_RESPONSE::ACCEPTED_RESPONSE;
    if (domain::isIn(state, PlugValues::ERROR_STATES)) return ACTION_RESPONSE::FAULTED_RESPONSE;
    if (state == PlugValues::S_UNAVAILABLE) return ACTION_RESPONSE::UNAVAILABLE_RESPONSE;
    // Faulted and unavailable plugs have been dealt with above, so a state other than ready,
    // reserved or boot is taken to mean that a vehicle is connected.
    const bool vehicle = state != PlugValues::S_READY && state != PlugValues::S_RESERVED &&
                         state != PlugValues::S_BOOT;
    if (vehicle || inUse) return ACTION_RESPONSE::OCCUPIED_RESPONSE;
    return ACTION_RESPONSE::REJECTED_RESPONSE;
}

// ------------------------------------------------------------------ all-plugs-in-error watch

void Ambrel::_stopActionIfAllPlugsInErrorOrRestartAction(const domain::PlugMap& plugsToCheck) {
    // Plugs taken out of service count like faulted ones, since neither can start a charge for a
    // card or token that is scanned.
    static const domain::StateGroup outOfService =
        domain::joined(PlugValues::ERROR_STATES, {PlugValues::S_UNAVAILABLE});
    // One plug in service is enough to clear the flag. For an empty map it stays true and scanning
    // is stopped.
    bool allOutNow = true;
    for (const auto& [plug, pv] : plugsToCheck)
        if (!domain::isIn(pv->genericControllerState, outOfService)) {
            allOutNow = false;
            break;
        }
    if (allOutNow) {
        logger->info("All plugs are currently in an error state, stop scanning for EMV/Token");
        for (const auto& side : _terminals)
            for (const auto& terminal : side) terminal->stopScanning();
        return;
    }
    // Scanning is restarted only on the change from no usable plug to at least one, so
    // oldPlugGenericStates must still hold the states from before this update. A fault and an
    // unavailable plug followed by a ready one restart it; if one plug was ready before, nothing
    // happens. A plug without an old state counts as usable before and also prevents the restart.
    bool allOutBefore = true;
    for (const auto& [plug, pv] : plugsToCheck) {
        auto old = oldPlugGenericStates.find(plug);
        if (old == oldPlugGenericStates.end() || !domain::isIn(old->second, outOfService)) {
            allOutBefore = false;
            break;
        }
    }
    if (allOutBefore) {
        logger->info(
            "At least one plug has recovered from the error state, restart scanning for EMV/Token");
        for (const auto& side : _terminals)
            for (const auto& terminal : side) terminal->startScanning();
    }
}

// ------------------------------------------------------------------ display buttons

std::optional<bool> Ambrel::hmiButtonPushed(const std::string& button,
                                            const std::optional<PLUG>& plug) {
    // The result tells the three outcomes apart: true when the authentication screen was opened
    // and the action parked on the session, nullopt when the action went straight to the plug, and
    // false when no plug action followed from the button.
    logger->info(fmt::format("Button {} pushed on {}", button, noneOr(plug)));
    const bool known = plug && plugs.contains(*plug);
    const bool isKnownButton =
        button == HMI_BUTTON::STOP_BUTTON || button == HMI_BUTTON::UNLOCK_BUTTON ||
        button == HMI_BUTTON::OVERRULE_BUTTON || button == HMI_BUTTON::START_BUTTON ||
        button == HMI_BUTTON::RFID_BUTTON || button == HMI_BUTTON::QR_BUTTON ||
        button == HMI_BUTTON::EMV_BUTTON;
    if (isKnownButton && !known) {
        // Nothing is sent to a plug the charger does not have.
        logger->warning(fmt::format("Button {} pushed on unknown plug {}", button, noneOr(plug)));
        return false;
    }

    if (button == HMI_BUTTON::STOP_BUTTON) {
        auto session = getSessions({.plug = *plug, .sessionState = Sessions::ACTIVE_STATES});
        // Brought up to date before the availability tests that follow.
        updateAuthenticationMethods(*plug, plugs.at(*plug));
        bool methodStillAvailable = false;
        if (session) {
            // A user can be asked to authenticate again only if the method that began the session
            // still works. If card payment has failed since, a session paid by card is stopped
            // without asking, or the vehicle could not be released. Anything but a definite true
            // counts as not available.
            methodStillAvailable = true;
            if (session->isEMVTransaction() && isEmvAvailable() != true)
                methodStillAvailable = false;
            else if (session->isTokenAuthenticated() && isTokenAvailable() != true)
                methodStillAvailable = false;
        }
        // Without an active session methodStillAvailable is false, so this test also ensures that
        // the session pointer used in the block is not null. Keep that link when changing the
        // condition.
        if (_checkAuthorizationRequired(*plug) && !isTrue(_allowStopWithoutAuthentication) &&
            methodStillAvailable) {
            _getHmiByPlug(*plug)->triggerPlugAuthScreen(*plug);
            // Only noted here, not sent: the plug goes on charging until the user has
            // authenticated.
            session->pendingAuthorizedAction = PLUG_ACTION::STOP_ACTION;
            if (session->user && session->user->bIsCloudPayment)
                if (auto terminal = _getCloudPaymentTerminalByPlug(*plug))
                    terminal->stopCloudPayment(plugs.at(*plug)->connectorId);
            return true;
        }
        _executePlugAction(*plug, PLUG_ACTION::STOP_ACTION);
        return std::nullopt;
    }
    if (button == HMI_BUTTON::UNLOCK_BUTTON || button == HMI_BUTTON::OVERRULE_BUTTON) {
        const std::string& action = button == HMI_BUTTON::UNLOCK_BUTTON
                                        ? PLUG_ACTION::UNLOCK_ACTION
                                        : PLUG_ACTION::USER_BUTTON_ACTION;
        if (_checkAuthorizationRequired(*plug)) {
            // The action is parked on the plug's active session; without one there is nothing to
            // hold it, and like the stop button it is sent at once.
            auto session = getSessions({.plug = *plug, .sessionState = Sessions::ACTIVE_STATES});
            if (session) {
                _getHmiByPlug(*plug)->triggerPlugAuthScreen(*plug);
                session->pendingAuthorizedAction = action;
                return true;
            }
            logger->info(
                fmt::format("No active session on {} to hold {}, executed at once", *plug, action));
        }
        _executePlugAction(*plug, action);
        return std::nullopt;
    }
    if (button == HMI_BUTTON::START_BUTTON) {
        _executePlugAction(*plug, PLUG_ACTION::START_BUTTON_ACTION);
        return std::nullopt;
    }
    if (button == HMI_BUTTON::RFID_BUTTON || button == HMI_BUTTON::QR_BUTTON) {
        // Choosing token or QR code withdraws a cloud payment that was selected earlier with the
        // card button. Without a cloud terminal for the plug there is nothing to withdraw.
        if (auto terminal = _getCloudPaymentTerminalByPlug(*plug)) {
            terminal->unSelectCloudPayment(plugs.at(*plug)->connectorId);
            _getHmiByPlug(*plug)->updatePrice(nullptr, *plug);
        }
        return false;
    }
    if (button == HMI_BUTTON::EMV_BUTTON) {
        if (auto terminal = _getCloudPaymentTerminalByPlug(*plug))
            terminal->selectCloudPayment(plugs.at(*plug)->connectorId);
        return false;
    }
    return false;
}

// ------------------------------------------------------------------ system boot

void Ambrel::_finishSystemBoot() {
    _bStartupTriggered = true;
    _plugReportWaitHandle.cancel();
    // The layout has to exist before the partners are told that the controller is ready, since
    // from then on they may ask for the display or the terminals of a plug.
    _setupChargerLayout();
    _ocppController->ambrelReady(*this, plugs);
    // With a single plug there is no selection to wait for, so its authentication methods are
    // worked out now, before the displays receive them.
    if (plugs.size() == 1) updateAuthenticationMethods(plugs.front().first, plugs.front().second);
    if (_hmiControllers.empty()) throw std::invalid_argument("The charger has no display");
    _hmiControllers[FRONT]->ambrelReady(*this, plugs, _allowedAuthenticationMethods);
    if (_amountOfDisplays > 1)
        _hmiControllers[BACK]->ambrelReady(*this, plugs, _allowedAuthenticationMethods);
    for (const auto& side : _terminals)
        for (const auto& terminal : side) terminal->ambrelReady(*this);
    for (const auto& module : _basicModules) module->ambrelReady(*this, plugs);
    // Plugs with signing meters wait for the meters to initialize, so the plugs are first taken
    // out of service and _systemBootFinished is not called at the end of this method. Without such
    // meters the boot completes in the same run.
    if (!_midMap.empty()) {
        for (const auto& [plug, pv] : plugs)
            _executePlugAction(plug, PLUG_ACTION::SET_UNAVAILABLE_ACTION);
        // A meter that never reports must not keep the charger out of service for ever.
        _midInitTimeoutHandle =
            _loop->callLater(MID_INIT_TIMEOUT, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock()) _midInitTimedOut();
            });
        // Told only after the timer is set, so that the whole initialization of the meters falls
        // within the time limit.
        for (const auto& [plug, controller] : _midMap) controller->ambrelReady(*this, plugs);
    }
    // Sessions held at this point are treated as left over from the run before. Without signing
    // meters they are concluded before the plugs go into service in the next step.
    for (const auto& session : getSessionList({})) _concludeOldSession(session);
    if (_midMap.empty()) _systemBootFinished();
}

void Ambrel::_midInitTimedOut() {
    // A meter is silent if it is in _midMap but has no entry in _meterInfoDict. With meters on
    // plugs A and B of which only A has reported, the warning names B, and B alone is passed on as
    // failed. If all have reported, nothing is done.
    std::vector<PLUG> silent;
    for (const auto& [plug, controller] : _midMap)
        if (!_meterInfoDict.contains(plug)) silent.push_back(plug);
    if (silent.empty()) return;
    std::string names;
    for (const auto& plug : silent) names += (names.empty() ? "" : ", ") + plug;
    const std::string text = fmt::format(
        "Signing meter of {} did not report its initialization within {} s, plug stays out of "
        "service",
        names, framework::floatText(MID_INIT_TIMEOUT));
    logger->warning(text);
    framework::logToWarnings(text);
    initializedMidController(
        {}, domain::MidInitError{silent, "ERROR: Meter did not report its initialization"});
}

void Ambrel::_systemBootFinished() {
    _midInitTimeoutHandle.cancel();
    // Registered before the plugs are enabled below, so that the state changes caused by enabling
    // them are received.
    _router->registerHandler<domain::PlugStateChangedMessage>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::PlugStateChangedMessage& msg) {
            if (alive.lock()) _receiveStateChanged(msg);
        });
    // A plug that was switched off before a restart gets no message here and so is not brought
    // back into service by the boot.
    for (const auto& [plug, pv] : plugs)
        if (isTrue(config.getValue(enableKey(plug))))
            _executePlugAction(plug, PLUG_ACTION::SET_AVAILABLE_ACTION);
    for (const auto& side : _terminals)
        for (const auto& terminal : side) terminal->startScanning();
    _taskManager->registerTask(MAINTAIN_TASK_NAME,
                               [this, alive = std::weak_ptr<bool>(alive_)] {
                                   if (alive.lock()) _maintain();
                               },
                               {.interval = MAINTAIN_TASK_INTERVAL});
    _bStartupOngoing = false;
    logger->info("System boot up finished, ready to go");
}

void Ambrel::_startConfigBackupTask() {
    // Held in a member so that the destructor can cancel it. The done callback passes the outcome
    // to the framework, so that a failure of the backup does not go unnoticed.
    _configBackupTask =
        framework::Task::create(*_loop, config.createConfigBackup(), CONFIG_BACKUP_TASK_NAME);
    _configBackupTask->addDoneCallback(framework::handleTaskResultShouldStop);
}

// ------------------------------------------------------------------ shutdown

void Ambrel::scheduleShutdown(const std::optional<framework::ShutdownReasons>& reason) {
    // Three cases follow: with no transaction running the request goes out at once, with one
    // running a waiting task is started, and with that task already active only the stored request
    // is renewed.
    const bool transactionRunning =
        static_cast<bool>(getSessions({.sessionState = Sessions::TRANSACTION_RUNNING_STATES}));
    framework::ShutdownRequestMsg request;
    request.bHardReset = true;
    request.issuer = "Ambrel";
    request.reason = reason;
    // Stored before the cases are told apart, because the waiting task reads it only at the moment
    // of sending. A later call therefore replaces the reason of an earlier one.
    _shutdownMsg = std::move(request);
    if (reason == framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE)
        _ocppController->bFirmwareUpdateShutdown = true;
    const bool waiting = _taskManager->isTaskActive(AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME);
    if (transactionRunning && !waiting) {
        logger->info("Shutdown is scheduled until every transaction is finished");
        _plugShutdownTask = framework::Task::create(*_loop, _successivePlugShutdown(),
                                                    AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME);
        // Made known to the manager under its name, so that isTaskActive finds it at the next call
        // and no second task is started.
        _taskManager->trackTask(_plugShutdownTask);
        _plugShutdownTask->addDoneCallback(framework::handleTaskResultShouldStop);
        return;
    }
    if (transactionRunning && waiting) {
        // The waiting task sends the request (now with this reason) once the last transaction
        // has ended; sending it now would cut the running transactions off.
        logger->info("Shutdown is already scheduled, the request is updated");
        return;
    }
    _initShutdown();
}

boost::asio::awaitable<void> Ambrel::_successivePlugShutdown() {
    // Waits for the last transaction and meanwhile takes the other plugs out of service, so that
    // no new transaction prolongs the wait.
    while (getSessions({.sessionState = Sessions::TRANSACTION_RUNNING_STATES})) {
        // The controller's shutdown task stops the running transactions, which is just what this
        // loop is waiting to avoid, so an active one is cancelled first. The test is repeated in
        // each round because the task may be started at any time.
        if (_taskManager->isTaskActive(SHUTDOWN_TASK_NAME_CPC)) {
            auto cancel = _taskManager->cancelTask(SHUTDOWN_TASK_NAME_CPC);
            co_await std::move(cancel);
        }
        for (const auto& [plug, pv] : plugs) {
            // A plug that is already stopping is told to finish. One that
            // _endTransactionAfterTransfer takes care of is left alone. The others are sent out of
            // service, except those that are so already or are switched off by their setting. An
            // action is repeated in the next round until the plug's state shows its effect.
            if (pv->genericControllerState == PlugValues::S_SESSION_STOP ||
                pv->genericControllerState == PlugValues::S_WELDING_DETECTION)
                _executePlugAction(plug, PLUG_ACTION::STOP_ACTION);
            else if (_endTransactionAfterTransfer(plug, *pv))
                continue;
            else if (pv->genericControllerState != PlugValues::S_UNAVAILABLE &&
                     pv->bAvailablePerSetting)
                _executePlugAction(plug, PLUG_ACTION::SET_UNAVAILABLE_ACTION);
        }
        co_await _loop->sleep(SCHEDULED_SHUTDOWN_CHECK_INTERVAL);
    }
    // The request follows after a further pause and not right at the end of the last transaction.
    // The handle is kept so that the destructor can cancel the pause.
    _scheduledShutdownHandle =
        _loop->callLater(CUSTOMER_COMFORT_DELAY, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) _initShutdown();
        });
}

void Ambrel::_initShutdown() {
    // Without a stored request nothing is sent.
    if (_shutdownMsg) _router->send(*_shutdownMsg);
}

boost::asio::awaitable<void> Ambrel::_executeShutdown(
    const framework::ShutdownExecutionNotificationMsg*) {
    _bShutdownInitialized = true;
    // The charger's own software goes down (a stop, a restart): a local reboot, not the vehicle.
    _stopAllRunningTransactions(Sessions::STOPREASON_REBOOT);
    // Finalization counts as well: a transaction that has stopped may still have work left, such
    // as capturing a card payment, and the process must not end before that.
    static const domain::StateGroup runningOrFinalizing =
        domain::joined(Sessions::TRANSACTION_RUNNING_STATES, {Sessions::FINALIZATION});
    // The loop ends when no session is left in these states and has no time limit of its own.
    // Sessions whose plug can no longer act are concluded by plugControllersLost.
    while (getSessions({.sessionState = runningOrFinalizing}))
        co_await _loop->sleep(SHUTDOWN_CHECK_INTERVAL);
}

void Ambrel::_stopAllRunningTransactions(const std::string& reason) {
    framework::LoggerLogAllMsg message;
    message.message = "!!!!!!!! stop all Transactions !!!!!!!!";
    _router->send(std::move(message));
    for (const auto& session :
         getSessionList({.sessionState = Sessions::TRANSACTION_RUNNING_STATES})) {
        // A cause named before (a reset, a remote stop under way) stays.
        if (session->stopReason.empty()) session->stopReason = reason;
        // Finished (and a card payment captured with the final price) once the stop is complete.
        session->bFinishAfterTransactionStopped = true;
        // Sent last, since the stop reason and the finish flag must be on the session before the
        // plug can report the stop.
        _executePlugAction(session->plug, PLUG_ACTION::STOP_ACTION);
    }
}

domain::OcppControllerI& Ambrel::ocppController() {
    // The constructor accepts a missing backend, but a reference cannot express that, so the call
    // throws instead.
    if (!_ocppController) throw std::logic_error("the charge point controller has no backend");
    return *_ocppController;
}

void Ambrel::stopAllTransactions() {
    // Asked at the charger (its service interface).
    _stopAllRunningTransactions(Sessions::STOPREASON_LOCAL);
}

void Ambrel::plugControllersLost() {
    // Finalizing sessions are included, as they too may be waiting for something the plug can no
    // longer report.
    static const domain::StateGroup runningOrFinalizing =
        domain::joined(Sessions::TRANSACTION_RUNNING_STATES, {Sessions::FINALIZATION});
    // Unlike _stopAllRunningTransactions this sends nothing to the plugs, because no controller is
    // left to act on it; the sessions are concluded directly. A reason such as a remote stop is
    // replaced by the power loss, while the two resets stay.
    for (const auto& session : getSessionList({.sessionState = runningOrFinalizing})) {
        logger->warning(fmt::format(
            "{}:   the plug's controller is gone: Session {} ends as after a power loss",
            session->plug, session->sessionId));
        // The power loss names the stop, unless a Reset asked for it before the shutdown.
        if (session->stopReason != Sessions::STOPREASON_SOFT_RESET &&
            session->stopReason != Sessions::STOPREASON_HARD_RESET)
            session->stopReason = Sessions::STOPREASON_POWER_LOSS;
        _concludeOldSession(session);
    }
}

}  // namespace cpc
