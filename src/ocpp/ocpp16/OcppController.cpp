/*
 * Tracks the state of the central-system link and translates plug data into OCPP words.
 * setOCPPControllerState decides which state changes are accepted, and canAuthorize reads that
 * state together with a stopwatch started in the constructor. Plug errors, plug states and end
 * causes are translated through lookup tables, with the protocol version choosing the table where
 * 1.5 and 1.6 differ. The constructor also creates the request handler, from whose queue
 * sessionIdsInUse collects its ids. Operations that go through notBuilt raise std::logic_error
 * with their name.
 */
#include "ocpp/ocpp16/OcppController.hpp"

#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "ocpp/ocpp16/ResetRequest.hpp"

#include <algorithm>
#include <stdexcept>

namespace ocpp {

namespace {

// Marked noreturn so that functions with a result can end in this call. The operation name is the
// only detail in the message that tells the callers apart.
[[noreturn]] void notBuilt(const char* operation) {
    throw std::logic_error(std::string("OcppController::") + operation +
                           " comes with the OCPP controller core");
}

}  // namespace

// An empty version text selects VERSION_16_JSON. Environment, router and configuration are kept by
// reference or used directly, so they must outlive the controller. The stopwatch takes its time
// from the loop's monotonic clock, which changes of the system time do not affect.
OcppController::OcppController(framework::Environment& environment_, framework::Router& router,
                               framework::ConfigBase& config, DebugDataContainer* debugContainer,
                               std::string ocppVersion_, bool debugLog_)
    : environment(environment_),
      logger(framework::getLogger("OCPP")),
      ocppVersion(ocppVersion_.empty() ? std::string(VERSION_16_JSON) : std::move(ocppVersion_)),
      debugLog(debugLog_),
      router_(router),
      config_(config),
      debugContainer_(debugContainer),
      _ocppControllerRunningSW([loop = environment_.reactor] {
          // The clock function holds a copy of the loop pointer. Members are built before the
          // constructor body runs, so the function has its own null test in case it is called
          // before the check below.
          if (loop == nullptr) throw std::logic_error("OcppController: no loop");
          return loop->monotonic();
      }) {
    // Must come before the stopwatch is started, since its clock needs the loop.
    if (environment.reactor == nullptr)
        throw std::invalid_argument("OcppController: the environment has no loop");
    // canAuthorize measures its startup period from this point.
    _ocppControllerRunningSW.start();
    connectorOccupiedWhenPlugged = config_.getBool("OCPP/ConnectorOccupiedOnEvPlugIn");
    // Both limits are read from the configuration at this moment and handed over as plain numbers,
    // so the handler does not see later changes through these arguments.
    requestHandler = std::make_unique<OCPPRequestHandler>(
        environment, router_, logger,
        static_cast<int>(config_.getInt("OCPP/MaxOpenOCPPOfflineRequests")),
        static_cast<int>(config_.getInt("OCPP/OpenOfflineRequestsClearanceBatchSize")));
}

// Defined here, where the types held by unique_ptr are complete, as their destruction requires.
OcppController::~OcppController() = default;

// Works as a transition table: each branch looks at the old state and decides whether the
// requested one is stored, replaced by another or dropped. A dropped request raises no error and
// leaves no log line, so callers must read the state to learn the outcome.
void OcppController::setOCPPControllerState(std::string_view newState) {
    // A copy, because store overwrites the member while the checks still need the old state.
    const std::string current = _ocppControllerState;
    // Repeating the present state ends here, so a second CS_RUNNING in a row does not touch the
    // heartbeat or the stored requests again.
    if (current == newState) return;
    auto store = [this](std::string_view state) { _ocppControllerState = std::string(state); };
    if (current == INIT && newState == READY) {
        store(READY);
    } else if (current == READY && newState == CS_AVAILABLE) {
        store(CS_AVAILABLE);
    } else if (current == CS_AVAILABLE) {
        // A link that was available but not yet running cannot be lost in the sense of CS_LOST:
        // that request is stored as CS_OFFLINE.
        if (newState == CS_RUNNING || newState == CS_OFFLINE || newState == CS_REJECTED)
            store(newState);
        else if (newState == CS_LOST)
            store(CS_OFFLINE);
    } else if (current == CS_REJECTED) {
        // After a rejection every requested state is accepted, without a filter.
        store(newState);
    } else if (current == CS_RUNNING) {
        // The reverse of the case above: once running, both CS_LOST and CS_OFFLINE are stored as
        // CS_LOST, which keeps the fact that the link had been up.
        if (newState == CS_LOST || newState == CS_OFFLINE) store(CS_LOST);
    } else if (current == CS_LOST || current == CS_OFFLINE) {
        // CS_LOST and CS_OFFLINE do not turn into each other; only a link that is available or
        // running again ends them.
        if (newState == CS_AVAILABLE || newState == CS_RUNNING) store(newState);
    } else if (newState == STOPPED) {
        store(STOPPED);
    }
    // Comes after the branches, so a state they stored is already visible to the code called here.
    // The heartbeat goes first; if it throws, the refresh is skipped while the stored state
    // remains. Without a protocol object neither call is made.
    if (newState == CS_RUNNING && ocpProtocol) {
        ocpProtocol->updateHeartbeat(false);
        ocpProtocol->refreshOCPPRequestFromFile();
    }
}

// The index is first turned into a word, with OTHER_ERROR for an unknown index. For
// VERSION_15_JSON that word is the key of a second lookup, so a word with no entry there also
// becomes OTHER_ERROR and is not passed through unchanged.
std::string_view OcppController::determinePlugError(int errorIndex) const {
    const std::string_view word = lookup(MATCH_ERROR, errorIndex, OTHER_ERROR);
    if (ocppVersion == VERSION_15_JSON) return lookup(MATCH_ERROR_OCPP_15_TO_16, word, OTHER_ERROR);
    return word;
}

// The plug state picks a table entry, and an unknown state counts as CST_AVAILABLE. A session
// waiting for plug-in can then raise an available plug to a busier status. For an unknown state
// with such a session the result is CST_PREPARING in 1.6, CST_OCCUPIED in 1.5 with
// connectorOccupiedWhenPlugged, and CST_AVAILABLE in 1.5 without it. A version that is neither of
// the two gives no status.
std::optional<std::string_view> OcppController::determineNewPlugStatus(
    const domain::PlugValues& pv, const domain::SessionPtr& plugSession) const {
    const std::string& state = pv.genericControllerState;
    const bool awaitingPlugIn =
        plugSession && plugSession->state == domain::Sessions::AWAITING_PLUG_IN;
    // Returns the word by value, because the entry passed in may be a temporary that ends with the
    // statement.
    auto first = [](const StatusEntry& entry) { return entry.front(); };
    if (ocppVersion == VERSION_15_JSON) {
        if (connectorOccupiedWhenPlugged) {
            const std::string_view status = first(lookup(
                MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED, state, StatusEntry{CST_AVAILABLE}));
            // Only an available plug is overridden; any other status from the table already says
            // more than the waiting session does.
            if (status == CST_AVAILABLE && awaitingPlugIn) return CST_OCCUPIED;
            return status;
        }
        return first(lookup(MATCH_STATE_PLUGS_OCPP15, state, StatusEntry{CST_AVAILABLE}));
    }
    if (ocppVersion == VERSION_16_JSON) {
        const StatusEntry entry =
            lookup(MATCH_STATE_PLUGS_OCPP16, state, StatusEntry{CST_AVAILABLE});
        // This entry holds two candidates, so it has to be handled before the code below takes the
        // front one. The end cause decides: a cause listed in SUSPENDED_EVSE_END_CAUSES blames the
        // charger, and any other cause the vehicle.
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

// Fills in the stop reason in place, in two steps whose order matters: a running reset is
// considered first, and the plug's end cause only if the reason is still empty or
// STOPREASON_OTHER. A more specific reason that was already set is kept.
void OcppController::_settleStopReason(domain::Session& transaction) const {
    using domain::Sessions;
    std::string& reason = transaction.stopReason;  // "" while none is set
    // STOPREASON_LOCAL gives way to a reset but not to the plug's end cause below. So LOCAL with a
    // hard reset running becomes STOPREASON_HARD_RESET, and LOCAL without a reset stays. A reset
    // type that is neither hard nor soft changes nothing.
    if ((reason.empty() || reason == Sessions::STOPREASON_LOCAL ||
         reason == Sessions::STOPREASON_OTHER) &&
        !runningResetType.empty()) {
        if (runningResetType == ResetRequest::TYPE_HARD)
            reason = Sessions::STOPREASON_HARD_RESET;
        else if (runningResetType == ResetRequest::TYPE_SOFT)
            reason = Sessions::STOPREASON_SOFT_RESET;
    }
    if ((reason.empty() || reason == Sessions::STOPREASON_OTHER) && !transaction.plug.empty()) {
        // Uses find because this const method must not add an entry for an unknown plug. If the
        // plug is unknown or its pointer is null, the reason stays as it is and may still be
        // empty.
        const auto it = plugs.find(transaction.plug);
        if (it != plugs.end() && it->second) {
            reason = lookup(MATCH_END_CAUSE_OCPP_STOP_REASON, it->second->ChargeEndCause,
                            Sessions::STOPREASON_OTHER);
        }
    }
}

// A running link allows authorization at any time. The three startup states allow it only until
// CAN_AUTHORIZE_READY_TIMEOUT has passed, the limit included, counted from the constructor and not
// from entering the state. In every other state, such as CS_OFFLINE or CS_REJECTED, the answer is
// no.
bool OcppController::canAuthorize() {
    if (_ocppControllerState == CS_RUNNING) return true;
    if (_ocppControllerState == INIT || _ocppControllerState == READY ||
        _ocppControllerState == CS_AVAILABLE)
        return _ocppControllerRunningSW.elapsed() <= CAN_AUTHORIZE_READY_TIMEOUT;
    return false;
}

void OcppController::sendAlignedMeterValues() {}

// --- the controller core and its transaction and authorization side

void OcppController::_configureDtmCustomisation() {
    notBuilt("_configureDtmCustomisation");
}
std::vector<domain::UserPtr> OcppController::getAllCurrentUsers() {
    notBuilt("getAllCurrentUsers");
}
void OcppController::sendHardwareSoftwareComponentProblem(const std::string&, const std::string&) {
    notBuilt("sendHardwareSoftwareComponentProblem");
}
// Not a coroutine, since the body has no co_await or co_return: the exception leaves at the call
// and not when the result is awaited. The other functions here that return an awaitable behave the
// same way.
boost::asio::awaitable<void> OcppController::checkIfMaxEnergyOnInvalidIdExpired(
    domain::SessionPtr) {
    notBuilt("checkIfMaxEnergyOnInvalidIdExpired");
}
void OcppController::sendStatusForConnector(std::optional<int>, bool, std::optional<std::string>,
                                            std::function<void()>, bool) {
    notBuilt("sendStatusForConnector");
}
void OcppController::transactionStart(const domain::SessionPtr&) {
    notBuilt("transactionStart");
}
// Forwards a null Json, not an empty map or list, so the two-argument form can tell that nothing
// was given.
void OcppController::transactionStop(const domain::SessionPtr& transaction) {
    transactionStop(transaction, Json());
}
void OcppController::transactionStop(const domain::SessionPtr&, const Json&) {
    notBuilt("transactionStop");
}
void OcppController::authorizeUser(const domain::UserPtr&) {
    notBuilt("authorizeUser");
}
void OcppController::sampleMeterValuesAndSend(const domain::SessionPtr&, bool, std::optional<int>) {
    notBuilt("sampleMeterValuesAndSend");
}
void OcppController::sendMIDInitMessage(const std::string&) {
    notBuilt("sendMIDInitMessage");
}
void OcppController::_vehicleIdReceived(const VehicleIdMsg&) {
    notBuilt("_vehicleIdReceived");
}
void OcppController::_sendVehicleIdMessage(const MessagePtr&, const domain::SessionPtr&) {
    notBuilt("_sendVehicleIdMessage");
}
std::string OcppController::sendDataTransferRequest(const MessagePtr&, const domain::SessionPtr&,
                                                    bool, bool) {
    notBuilt("sendDataTransferRequest");
}
// Differs from the overload above in its result: an optional text here, a plain text there. Both
// report the same operation name, so the message alone does not show which one was called.
std::optional<std::string> OcppController::sendDataTransferRequest(
    const domain::PaymentDataTransferRequest&, const domain::SessionPtr&, bool) {
    notBuilt("sendDataTransferRequest");
}
void OcppController::sendFirmwareStatus(const std::string&) {
    notBuilt("sendFirmwareStatus");
}
void OcppController::sendDiagnosticsStatus(const std::string&) {
    notBuilt("sendDiagnosticsStatus");
}
void OcppController::sendCloudEMVTermInteraction(const MessagePtr&, const domain::SessionPtr&, bool,
                                                 bool) {
    notBuilt("sendCloudEMVTermInteraction");
}
void OcppController::sendCloudEMVTotalCosts(const MessagePtr&, const domain::SessionPtr&, bool,
                                            bool) {
    notBuilt("sendCloudEMVTotalCosts");
}
void OcppController::sendCloudEMVTotalCosts(const domain::PaymentDataTransferRequest&,
                                            const domain::SessionPtr&, bool, bool) {
    notBuilt("sendCloudEMVTotalCosts");
}
Json OcppController::_formatMeterValue(const std::string&, const Json&) {
    notBuilt("_formatMeterValue");
}
Json OcppController::packMeterValueObjects(const std::string&, const std::vector<std::string>&) {
    notBuilt("packMeterValueObjects");
}
void OcppController::stateChanged(const domain::PLUG&, const std::string&) {
    notBuilt("stateChanged");
}
void OcppController::handleDoorSwitchMessage(const DoorSwitchMsg&) {
    notBuilt("handleDoorSwitchMessage");
}
void OcppController::_handleModemCachedDataMessage(const ModemCachedDataMsg&) {
    notBuilt("_handleModemCachedDataMessage");
}
void OcppController::updateSessionDataFromOCPPBackend(const std::string&, const Json&, bool, bool) {
    notBuilt("updateSessionDataFromOCPPBackend");
}
void OcppController::stopOnConnectorId(int, const domain::SessionPtr&, std::optional<std::string>) {
    notBuilt("stopOnConnectorId");
}
void OcppController::handleBackendNotificationMessage(const Json&) {
    notBuilt("handleBackendNotificationMessage");
}
void OcppController::handlePowerModuleErrorMessage(const PowerModuleErrorMsg&) {
    notBuilt("handlePowerModuleErrorMessage");
}
boost::asio::awaitable<void> OcppController::backupAndUploadLogs(std::string, std::string) {
    notBuilt("backupAndUploadLogs");
}
std::string OcppController::generateGetDiagnosticsFilename() {
    notBuilt("generateGetDiagnosticsFilename");
}
// Raises instead of returning an empty optional, which a caller would take as a connector without
// a plug.
std::optional<std::string> OcppController::getPlugBy(int) {
    notBuilt("getPlugBy");
}
std::optional<int> OcppController::getConnectorIdByPlug(const std::string&) {
    notBuilt("getConnectorIdByPlug");
}
std::vector<domain::SessionPtr> OcppController::getRunningTransactionList() {
    notBuilt("getRunningTransactionList");
}
std::vector<domain::SessionPtr> OcppController::getStoppedTransactionList() {
    notBuilt("getStoppedTransactionList");
}
void OcppController::setDisruptedForDebug(bool) {
    notBuilt("setDisruptedForDebug");
}
void OcppController::removeOldRequest(const std::optional<std::string>&) {
    notBuilt("removeOldRequest");
}
// Gives each session id of the queued requests once, in the order of first appearance: requests
// with A, B, none and A yield A and B. The ids are copied, so the list stays usable when the queue
// changes later.
std::vector<std::string> OcppController::sessionIdsInUse() {
    std::vector<std::string> ids;
    // The search through the ids found so far keeps their order, which a sorted set would lose,
    // but the cost grows with the square of the number of distinct sessions.
    for (const auto& request : requestHandler->getRequests())
        if (request->sessionId &&
            std::find(ids.begin(), ids.end(), *request->sessionId) == ids.end())
            ids.push_back(*request->sessionId);
    return ids;
}
std::string OcppController::_prepareIdTag(const domain::UserPtr&) {
    notBuilt("_prepareIdTag");
}
void OcppController::sendTimestampToSystem(const std::string&, double) {
    notBuilt("sendTimestampToSystem");
}
boost::asio::awaitable<void> OcppController::sendHeartbeatIntervalToServer(int) {
    notBuilt("sendHeartbeatIntervalToServer");
}
boost::asio::awaitable<void> OcppController::sendTimestampToServer(long long, double) {
    notBuilt("sendTimestampToServer");
}
boost::asio::awaitable<void> OcppController::_sendToTimeSyncServer(std::string) {
    notBuilt("_sendToTimeSyncServer");
}
void OcppController::ambrelReady(domain::CPCInterface&, const domain::PlugMap&) {
    notBuilt("ambrelReady");
}
void OcppController::sendPendingRouterMessages() {
    notBuilt("sendPendingRouterMessages");
}
double OcppController::getConnectionTimeout() {
    notBuilt("getConnectionTimeout");
}
bool OcppController::getStopTransactionOnEVSideDisconnect() {
    notBuilt("getStopTransactionOnEVSideDisconnect");
}
bool OcppController::checkIfUnprocessedRequests(bool) {
    notBuilt("checkIfUnprocessedRequests");
}
void OcppController::_updateUserListsWithUser(const domain::UserPtr&, bool) {
    notBuilt("_updateUserListsWithUser");
}
bool OcppController::isNativeUser(const domain::UserPtr&) {
    notBuilt("isNativeUser");
}
void OcppController::updateRootCertificates(const std::vector<ChargeCertificateData>&) {
    notBuilt("updateRootCertificates");
}
std::vector<security::X509Certificate> OcppController::centralSystemRootCertificates() const {
    notBuilt("centralSystemRootCertificates");
}
boost::asio::awaitable<void> OcppController::_executeShutdown(
    const framework::ShutdownExecutionNotificationMsg*) {
    notBuilt("_executeShutdown");
}
// Throws instead of answering false, so the outcome can't be read as a link that is down.
bool OcppController::isCentralSystemAvailable() {
    notBuilt("isCentralSystemAvailable");
}
bool OcppController::removeRequest(const std::string&, std::optional<MessageType>) {
    notBuilt("removeRequest");
}
OCPPRequestPtr OcppController::pendingRequestExists(const std::string&,
                                                    std::optional<MessageType>) {
    notBuilt("pendingRequestExists");
}
// A text as second argument selects this overload; a MessageType or std::nullopt selects the one
// above.
bool OcppController::removeRequest(const std::string&, const std::string&) {
    notBuilt("removeRequest");
}
// Returns the payment request itself in an optional, whereas the overload taking a MessageType
// returns an OCPPRequestPtr, so callers test and use the two results differently.
std::optional<domain::PaymentDataTransferRequest> OcppController::pendingRequestExists(
    const std::string&, const std::string&) {
    notBuilt("pendingRequestExists");
}

}  // namespace ocpp
