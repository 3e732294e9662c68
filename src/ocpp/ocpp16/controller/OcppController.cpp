/*
 * Builds the OCPP controller and answers the questions the rest of the charger asks of it: which
 * state the central-system link is in, which status or error word a plug reports, and whether
 * users can be authorized. The constructor wires everything that works without a connection; the
 * charge point controller, its plugs and the link come later through ambrelReady, so the getters
 * here check for null and give an empty answer until then. Callbacks handed to the router, the
 * task manager and the debug container hold a weak reference to alive_ and do nothing once the
 * controller is destroyed. The controller state changes only through setOCPPControllerState, and
 * canAuthorize reads it together with a stopwatch started at construction.
 */
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/DebugDataContainer.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/LocalBackend.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"
#include "ocpp/ocpp16/controller/DtmConfigLoader.hpp"
#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"
#include "ocpp/ocpp16/model/ResetRequest.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/controller/RindaelControllerAdapter.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace ocpp {

namespace {

// "0" for an unset, false, 0 or empty value; otherwise the value's text form.
std::string nativeIdTagText(const Json& value) {
    if (!framework::isTruthy(value)) return "0";
    return framework::valueText(value);
}

// A coroutine that ends at once, for a shutdown task that runs after the controller is gone: the
// task manager still gets something it can await.
boost::asio::awaitable<void> nothingToShutDown() { co_return; }


}  // namespace

// The order of the steps matters: later ones use what earlier ones built, such as the
// configuration for the authorization stores and the request queue for the Plug & Charge
// extension.
OcppController::OcppController(framework::Environment& environment_, framework::Router& router,
                               framework::ConfigBase& config, DebugDataContainer* debugContainer,
                               std::string ocppVersion, bool debugLog_,
                               OcppControllerOptions options)
    : environment(environment_),
      configFile(config),
      debugLog(debugLog_),
      log_(framework::getLogger("OCPP")),
      router_(router),
      _debugContainer(debugContainer),
      options_(std::move(options)),
      _ocppControllerRunningSW([loop = environment_.reactor] {
          // The clock holds the loop pointer, not the controller. The body checks that pointer
          // before it starts the stopwatch, so a missing loop is reported there as
          // std::invalid_argument.
          if (loop == nullptr) throw std::logic_error("OcppController: no loop");
          return loop->monotonic();
      }) {
    if (environment.reactor == nullptr || environment.taskManager == nullptr)
        throw std::invalid_argument("OcppController: the environment has no loop or task manager");
    _ocppControllerRunningSW.start();
    // Callbacks capture this weak pointer beside `this`, since their holders may outlive the
    // controller. The destructor drops the only lasting owner, after which lock() fails and the
    // callback must not touch `this`.
    const std::weak_ptr<bool> alive = alive_;
    environment.taskManager->registerShutdownTask(
        std::string(SHUTDOWN_TASK_NAME),
        // Not a coroutine itself: the routine's frame holds nothing of this closure.
        [this, alive](const framework::ShutdownExecutionNotificationMsg* message)
            -> boost::asio::awaitable<void> {
            if (!alive.lock()) return nothingToShutDown();
            return _executeShutdown(message);
        });
    // Needed further down, where the authorization cache and the local list read their enabling
    // parameters from it.
    ocppConfiguration_ = std::make_unique<OCPPConfiguration>(configFile);
    ocppVersion_ = ocppVersion.empty() ? std::string(VERSION_16_JSON) : std::move(ocppVersion);
    const bool allowIncomingRequestsOnNoAuth =
        configFile.getValue("OCPP/AllowIncomingRequestsOnNoAuth") == Json(true);
    _configureDtmCustomisation();
    using domain::AUTHORIZATION_MASTERS;
    // Without authorization the full command set needs OCPP/AllowIncomingRequestsOnNoAuth to be
    // exactly true; unset or any other value gives the minimal set. With OCPP as the master the
    // full set applies, with any other master the minimal one, and the setting is not considered.
    if (environment.authMaster == AUTHORIZATION_MASTERS::NO_AUTH)
        useMinimalRemoteCommandSet = !allowIncomingRequestsOnNoAuth;
    else
        useMinimalRemoteCommandSet = environment.authMaster != AUTHORIZATION_MASTERS::OCPP;
    if (useMinimalRemoteCommandSet) {
        // With the minimal set the local backend answers authorizations. authorizeAuthority is a
        // plain pointer, so localBackend_ has to stay in place as long as the pointer is used.
        localBackend_ = std::make_unique<domain::LocalBackend>();
        authorizeAuthority = localBackend_.get();
    } else {
        authorizeAuthority = this;
    }
    if (_debugContainer != nullptr) {
        _debugContainer->checkOCPPBackendAvailability = [this, alive] {
            return alive.lock() ? canAuthorize() : false;
        };
    }
    // Identifier settings.
    ID_TAG_CONVERSION_MODE = configFile.getValue("OCPP/idTagConversion");
    idTagWildcard = nativeIdTagText(configFile.getValue("OCPP/idTagWildcard"));
    idTagEmv = nativeIdTagText(configFile.getValue("OCPP/idTagEMV"));
    // Unlike the two tags above, an unset value is not turned into "0" here, and this tag does not
    // join _nativeIdTags.
    _idTagAutocharge = framework::valueText(configFile.getValue("OCPP/idTagAutocharge"));
    _nativeIdTags = {idTagWildcard, idTagEmv};
    _bOmitBackedAuthForNativeIdTags =
        configFile.getValue("OCPP/OmitBackendAuthForNativeIdTags") == Json(true);
    connectorOccupiedWhenPlugged = configFile.getBool("OCPP/ConnectorOccupiedOnEvPlugIn");
    centralSystemAvailable = false;
    synchronizeTime_ = configFile.getBool("OCPP/ConfigurationParameters/EnableTimeSync");
    // Authorization stores.
    const std::string workDir = framework::EnvironmentVariables::getZarvelWorkDir();
    // Both stores take their time from the loop's wall clock. The closure copies the loop pointer
    // and so does not depend on the controller's lifetime.
    auto wallNow = [loop = environment.reactor] { return loop->wallSeconds(); };
    // Only the cache is tidied and capped at MAX_NUMBER_OF_WHITELIST_ENTRIES; the local list below
    // is created with neither option.
    authCache = std::make_unique<AuthorizationList>(
        log_, workDir + std::string(AUTHORIZATION_CACHE_FILE),
        AuthorizationList::Options{.tidyUp = true,
                                   .maxEntries = MAX_NUMBER_OF_WHITELIST_ENTRIES,
                                   .now = wallNow});
    localList = std::make_unique<AuthorizationList>(
        log_, workDir + std::string(LOCAL_LIST_FILE), AuthorizationList::Options{.now = wallNow});
    const bool ocppMaster = environment.authMaster == AUTHORIZATION_MASTERS::OCPP;
    // Each store stays on only when its own parameter is true and OCPP is the authorization
    // master. With another master both are switched off, whatever the parameters say.
    if (!ocppConfiguration_->defaultParameterBool("AuthorizationCacheEnabled") || !ocppMaster)
        authCache->changeStatus(false);
    if (!ocppConfiguration_->defaultParameterBool("LocalAuthListEnabled") || !ocppMaster)
        localList->changeStatus(false);
    fileTransferClient = std::make_unique<FileTransferClient>(log_);
    requestHandler = std::make_unique<OCPPRequestHandler>(
        environment, router_, log_,
        static_cast<int>(configFile.getInt("OCPP/MaxOpenOCPPOfflineRequests")),
        static_cast<int>(configFile.getInt("OCPP/OpenOfflineRequestsClearanceBatchSize")));
    // Plug & Charge: the second key is read only when the first is not true.
    if (configFile.getValue("OCPP/ConfigurationParameters/ISO15118PnCEnabled") == Json(true) ||
        configFile.getValue("Dispenser/Plugs/VDV261/Enable") == Json(true)) {
        const PnCExtensionFactory factory = options_.pncExtensionFactory
                                                ? options_.pncExtensionFactory
                                                : defaultPnCExtensionFactory(log_);
        // The extension is given the request queue by reference, so requestHandler must already
        // exist here.
        _pncextension = factory(configFile, *requestHandler);
    }
    _ocppReady = false;
    router_.registerHandler<domain::DoorSwitchMsg>([this, alive](const domain::DoorSwitchMsg& m) {
        if (alive.lock()) handleDoorSwitchMessage(m);
    });
    router_.registerHandler<domain::PowerModuleErrorMsg>(
        [this, alive](const domain::PowerModuleErrorMsg& m) {
            if (alive.lock()) handlePowerModuleErrorMessage(m);
        });
    router_.registerHandler<domain::VehicleIdMsg>([this, alive](const domain::VehicleIdMsg& m) {
        if (alive.lock()) _vehicleIdReceived(m);
    });
    // The restart that installs a handed-over image is asked for: after it the update has its
    // verdict; a restart before it leaves the hand-over pending.
    router_.registerHandler<framework::ShutdownRequestMsg>(
        [this, alive](const framework::ShutdownRequestMsg& m) {
            if (!alive.lock() || m.reason != framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE)
                return;
            if (!FirmwareUpdateHandler::markInstallRestart())
                framework::logWarning(*log_, "!!! Firmware install restart not recorded: the next "
                                             "start carries the hand-over out again");
        });
    router_.registerHandler<domain::ModemCachedDataMsg>(
        [this, alive](const domain::ModemCachedDataMsg& m) {
            if (alive.lock()) _handleModemCachedDataMessage(m);
        });
    // Data-transfer switches.
    _sendVehicleIdEnabled = configFile.getBool("OCPP/DTMs/SendVehicleID");
    _autoChargeEnabled = configFile.getBool("Dispenser/Auth/AllowedAuthMethods/Autocharge");
    _sendCloudEMVTermInteractionEnabled =
        configFile.getBool("OCPP/DTMs/SendCloudEMVTermInteraction");
    _sendCloudEMVTotalCostsEnabled = configFile.getBool("OCPP/DTMs/SendCloudEMVTotalCosts");
    _timeSyncLock = std::make_unique<framework::AsyncMutex>(*environment.reactor);
}

// alive_ goes first, which turns the registered callbacks into no-ops. The delayed status calls
// and the running time task are then cancelled, before the members they might use are destroyed.
OcppController::~OcppController() {
    alive_.reset();
    for (auto& [plug, call] : _delayedPlugStatusTasks) call.cancel();
    if (_sendTimeTask) _sendTimeTask->cancel();
}

// The constructor refuses an environment without a loop, so the pointer can be dereferenced
// without a check.
framework::Loop& OcppController::loop() { return *environment.reactor; }

void OcppController::_configureDtmCustomisation() {
    auto loader = std::make_shared<DtmConfigLoader>(configFile);
    loader->loadDefaultDtmSettings({"LocalEMVSettlementRequest"});
    // The provider shares ownership of the loader, which therefore lives on after this function
    // returns, for as long as the provider is kept.
    DataTransferDefaults::setProvider(
        [loader](const std::string& messageId) { return loader->getDefaultDtmSettings(messageId); });
}

// A state machine: a request that the present state does not allow is dropped silently. The normal
// path is INIT, READY, CS_AVAILABLE, CS_RUNNING. INIT asked for CS_RUNNING, for example, stays
// INIT.
void OcppController::setOCPPControllerState(std::string_view newState) {
    const std::string current = _ocppControllerState;
    if (current == newState) return;
    auto store = [this](std::string_view state) { _ocppControllerState = std::string(state); };
    if (current == INIT && newState == READY) {
        store(READY);
    } else if (current == READY && newState == CS_AVAILABLE) {
        store(CS_AVAILABLE);
    } else if (current == CS_AVAILABLE) {
        // A link lost before it ever reached CS_RUNNING is stored as CS_OFFLINE. From CS_RUNNING
        // it is the reverse: both CS_LOST and CS_OFFLINE are stored as CS_LOST.
        if (newState == CS_RUNNING || newState == CS_OFFLINE || newState == CS_REJECTED)
            store(newState);
        else if (newState == CS_LOST)
            store(CS_OFFLINE);
    } else if (current == CS_REJECTED) {
        // A rejected controller accepts any new state, STOPPED included.
        store(newState);
    } else if (current == CS_RUNNING) {
        if (newState == CS_LOST || newState == CS_OFFLINE) store(CS_LOST);
    } else if (current == CS_LOST || current == CS_OFFLINE) {
        // After a loss the link can go straight back to CS_RUNNING or pass through CS_AVAILABLE
        // first.
        if (newState == CS_AVAILABLE || newState == CS_RUNNING) store(newState);
    } else if (newState == STOPPED) {
        // Reached from INIT and READY when the request did not match their branches above. No
        // branch leads out of STOPPED again.
        store(STOPPED);
    }
    // This tests the requested state, not the stored one, so it also runs when the rules above
    // refused the change. Asking for CS_RUNNING while already in it returned at the top and does
    // not get here.
    if (newState == CS_RUNNING && ocpProtocol) {
        ocpProtocol->updateHeartbeat(false);
        ocpProtocol->refreshOCPPRequestFromFile();
    }
}

// Looks the index up as a 1.6 error word and, for version 1.5, translates that word in a second
// table. Both lookups fall back to OTHER_ERROR, so an unknown index still gives a valid word.
std::string OcppController::determinePlugError(int errorIndex) {
    const std::string_view word = lookup(MATCH_ERROR, errorIndex, OTHER_ERROR);
    if (ocppVersion_ == VERSION_15_JSON)
        return std::string(lookup(MATCH_ERROR_OCPP_15_TO_16, word, OTHER_ERROR));
    return std::string(word);
}

std::optional<std::string> OcppController::determineNewPlugStatus(
    const domain::PlugValues& pv, const domain::SessionPtr& plugSession) {
    const std::optional<std::string_view> status = derivePlugStatus(pv, plugSession);
    if (!status) return std::nullopt;
    return std::string(*status);
}

// The plug's generic state picks a table entry, and an unknown state counts as Available. A
// session waiting for plug-in then raises Available to Occupied (1.5 with
// connectorOccupiedWhenPlugged) or Preparing (1.6); it never changes another status.
std::optional<std::string_view> OcppController::derivePlugStatus(
    const domain::PlugValues& pv, const domain::SessionPtr& plugSession) const {
    const std::string& state = pv.genericControllerState;
    const bool awaitingPlugIn =
        plugSession && plugSession->state == domain::Sessions::AWAITING_PLUG_IN;
    auto first = [](const StatusEntry& entry) { return entry.front(); };
    if (ocppVersion_ == VERSION_15_JSON) {
        if (connectorOccupiedWhenPlugged) {
            const std::string_view status = first(lookup(
                MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED, state, StatusEntry{CST_AVAILABLE}));
            if (status == CST_AVAILABLE && awaitingPlugIn) return CST_OCCUPIED;
            return status;
        }
        // Without connectorOccupiedWhenPlugged the session plays no part: a plug waiting for
        // plug-in keeps the status of its table entry.
        return first(lookup(MATCH_STATE_PLUGS_OCPP15, state, StatusEntry{CST_AVAILABLE}));
    }
    if (ocppVersion_ == VERSION_16_JSON) {
        const StatusEntry entry =
            lookup(MATCH_STATE_PLUGS_OCPP16, state, StatusEntry{CST_AVAILABLE});
        // This entry holds two candidates, and the state alone cannot choose between them. The end
        // cause does: one listed in SUSPENDED_EVSE_END_CAUSES gives SuspendedEVSE, any other, an
        // empty one too, gives SuspendedEV.
        if (entry == SUSPENDED_PAIR) {
            const bool chargerSide =
                std::find(SUSPENDED_EVSE_END_CAUSES.begin(), SUSPENDED_EVSE_END_CAUSES.end(),
                          pv.ChargeEndCause) != SUSPENDED_EVSE_END_CAUSES.end();
            return chargerSide ? CST_SUSPENDED_EVSE : CST_SUSPENDED_EV;
        }
        if (entry.front() == CST_AVAILABLE && awaitingPlugIn) return CST_PREPARING;
        return entry.front();
    }
    return std::nullopt;
}

// Works in two steps, and a specific reason set earlier survives both. With a soft reset running,
// "Local" becomes the soft-reset reason, which the second step leaves alone. With no reset, an
// empty or "Other" reason is replaced by the one mapped from the plug's end cause.
void OcppController::_settleStopReason(domain::Session& transaction) const {
    using domain::Sessions;
    std::string& reason = transaction.stopReason;  // "" while none is set
    // A reset under way names the stop, also when it came as the software's own shutdown.
    if ((reason.empty() || reason == Sessions::STOPREASON_LOCAL ||
         reason == Sessions::STOPREASON_OTHER || reason == Sessions::STOPREASON_REBOOT) &&
        !runningResetType.empty()) {
        if (runningResetType == ResetRequest::TYPE_HARD)
            reason = Sessions::STOPREASON_HARD_RESET;
        else if (runningResetType == ResetRequest::TYPE_SOFT)
            reason = Sessions::STOPREASON_SOFT_RESET;
    }
    if ((reason.empty() || reason == Sessions::STOPREASON_OTHER) && !transaction.plug.empty()) {
        const auto it = plugs.find(transaction.plug);
        // A plug missing from the map, or one without a record, leaves the reason as it is,
        // possibly empty.
        if (it != plugs.end() && it->second) {
            // The present record (the charge point controller replaces it with every report).
            domain::PlugValuesPtr pv = cpc != nullptr ? cpc->getPlugValues(transaction.plug) : nullptr;
            if (!pv) pv = it->second;
            reason = lookup(MATCH_END_CAUSE_OCPP_STOP_REASON, pv->ChargeEndCause,
                            Sessions::STOPREASON_OTHER);
        }
    }
}

// True while the central system is running. Before the boot is decided it is also true, but only
// until CAN_AUTHORIZE_READY_TIMEOUT has passed since construction. Rejected, lost, offline and
// stopped give false at once.
bool OcppController::canAuthorize() {
    if (_ocppControllerState == CS_RUNNING) return true;
    if (_ocppControllerState == INIT || _ocppControllerState == READY ||
        _ocppControllerState == CS_AVAILABLE)
        return _ocppControllerRunningSW.elapsed() <= CAN_AUTHORIZE_READY_TIMEOUT;
    return false;
}

void OcppController::sendAlignedMeterValues() {}

// --- plugs

domain::PlugValuesPtr OcppController::getPlugValues(const std::string& plug) {
    // The charge point controller replaces a plug's record with every plug-values report: its
    // map holds the present one.
    if (cpc != nullptr)
        if (domain::PlugValuesPtr pv = cpc->getPlugValues(plug)) return pv;
    const auto it = plugs.find(plug);
    // The record handed over at ambrelReady serves as fallback; null means the plug is unknown or
    // has no record.
    return it == plugs.end() ? nullptr : it->second;
}

domain::SessionPtr OcppController::getPlugSession(const std::string& plug) {
    if (cpc == nullptr) return nullptr;
    return cpc->getSessions({.plug = plug});
}

std::string OcppController::getAdditionalErrorInfo(const std::string& plug) {
    return cpc == nullptr ? std::string() : cpc->getAdditionalErrorInfo(plug);
}

std::optional<std::string> OcppController::getPlugBy(int connectorId) {
    for (const auto& [name, pv] : plugs)
        if (pv && pv->connectorId == connectorId) return name;
    return std::nullopt;
}

std::optional<std::string> OcppController::getPlugBy(const std::string& connectorId) {
    // Without plugs the text is not parsed at all, so malformed text throws only once plugs are
    // known.
    if (plugs.empty()) return std::nullopt;
    const auto value = framework::parseInt(connectorId);
    if (!value) throw std::invalid_argument("invalid literal for int(): '" + connectorId + "'");
    // Keeps the cast below from wrapping: 4294967297 would otherwise become 1 and match connector
    // 1. A number out of range is simply an unknown connector.
    if (*value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return getPlugBy(static_cast<int>(*value));
}

std::optional<int> OcppController::getConnectorIdByPlug(const std::string& plug) {
    for (const auto& [name, pv] : plugs)
        if (name == plug && pv) return pv->connectorId;
    return std::nullopt;
}

std::vector<domain::SessionPtr> OcppController::getRunningTransactionList() {
    if (cpc == nullptr) return {};
    return cpc->getSessionList({.sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
}

bool OcppController::isCentralSystemRequestOngoing() {
    // The handler exists only from ambrelReady on; before that no request can be ongoing.
    return receivedOcppMessageHandler && receivedOcppMessageHandler->isCentralSystemRequestOngoing();
}

double OcppController::getConnectionTimeout() {
    return static_cast<double>(ocppConfiguration_->defaultParameterInt("ConnectionTimeOut"));
}

bool OcppController::getStopTransactionOnEVSideDisconnect() {
    return framework::isTruthy(ocppConfiguration_->defaultParameter("StopTransactionOnEVSideDisconnect"));
}

bool OcppController::isCentralSystemAvailable() {
    return ocppCSConnection && ocppCSConnection->centralSystemAvailable;
}

// Gives each session id once, in the order of its first queued request; requests without a session
// are skipped.
std::vector<std::string> OcppController::sessionIdsInUse() {
    std::vector<std::string> ids;
    for (const auto& request : requestHandler->getRequests())
        if (request->sessionId &&
            std::find(ids.begin(), ids.end(), *request->sessionId) == ids.end())
            ids.push_back(*request->sessionId);
    return ids;
}

bool OcppController::checkIfUnprocessedRequests(bool transactionRelated) {
    const auto requests = requestHandler->getRequests();
    if (!transactionRelated) return !requests.empty();
    // A queued entry without a message cannot be classed as a start or stop and is passed over
    // here, though it counts when `transactionRelated` is false.
    for (const auto& request : requests)
        if (request->reqMsg && isOwnClassIn(TRANSACTION_START_STOP_REQUESTS, *request->reqMsg))
            return true;
    return false;
}

}  // namespace ocpp
