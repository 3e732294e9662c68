/*
 * Gives the central system's request handlers their shared base: it ties them to the controller at
 * construction and builds the table that maps request types to member functions. The controller
 * runs the factory registered at the end of the file, then asks for the table in its normal or
 * minimal form, and each entry forwards a request to a handler that returns a deferred result.
 * Helpers build answers that have already fired, refusals included, and look up plugs and sessions
 * by connector id. Work that must wait goes through the event loop, guarded by a weak reference to
 * `alive_`, so it is dropped once this object has gone.
 */
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"

#include <charconv>

namespace ocpp {

// Runs with every member already initialised, `alive_` included, although that one is declared
// last; the weak reference taken below depends on this. The plug map parameter is ignored because
// plugs are read through `ocpp_` when needed. Controller, environment and config are kept as
// references and must outlive this object.
ReceivedOcppMessageHandlers::ReceivedOcppMessageHandlers(OcppController& ocpp,
                                                         framework::Environment& environment,
                                                         const domain::PlugMap&,
                                                         framework::ConfigBase& config)
    : ocpp_(ocpp), environment_(environment), config_(config) {
    // Smart charging is optional, so its pointer is tested here and again in the destructor. The
    // callbacks hold a bare `this`, without the `alive_` guard used for posted calls.
    if (ocpp_.smartCharging)
        ocpp_.smartCharging->setSources(
            [this](int connectorId) { return transactionFor(connectorId); },
            [this] { return loop().wallSeconds(); }, [this] { return loop().monotonic(); },
            [this](const std::string& session) {
                // `cpc` is tested on every call, not once at construction, so the answer is false
                // for as long as there is no charge point controller. A session counts only while
                // it is in one of the waiting states; one whose transaction already runs does not
                // match.
                return ocpp_.cpc != nullptr &&
                       ocpp_.cpc->getSessions({.sessionId = session,
                                               .sessionState = waitingStates()}) != nullptr;
            });
    // The stores are loaded before the limits are posted, so the first evaluation already works
    // with what was read from them.
    loadCertificateStore();
    loadProfileStore();
    loadFirmwareUpdate();
    // Every plug's limit once the charger is wired up: a process that kept an older one (the
    // control process, when this one started again) has it replaced.
    loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) applyProfileLimits();
    });
}

// `alive_` is the last member declared and so the first destroyed: from then on the weak
// references held by posted calls no longer lock, and those calls do nothing.
ReceivedOcppMessageHandlers::~ReceivedOcppMessageHandlers() {
    profileLimitTimer_.cancel();
    if (ocpp_.smartCharging) ocpp_.smartCharging->setSources({}, {}, {});
}

framework::Loop& ReceivedOcppMessageHandlers::loop() { return *environment_.reactor; }

// Built on first use and shared afterwards. The reserved state is added to a copy, which leaves
// the domain's own authorization group as it is for its other users.
const domain::StateGroup& ReceivedOcppMessageHandlers::waitingStates() {
    static const domain::StateGroup states = [] {
        domain::StateGroup waiting = domain::Sessions::AUTHORIZATION_STATES;
        waiting.push_back(domain::Sessions::RESERVED);
        return waiting;
    }();
    return states;
}

framework::Deferred ReceivedOcppMessageHandlers::answer(MessagePtr response) {
    framework::Deferred d;
    d.callback(std::move(response));
    return d;
}

// The refusal travels as an ordinary result holding an Error record, not as a failure of the
// deferred, so whoever receives the answer has to tell the two apart by record type.
framework::Deferred ReceivedOcppMessageHandlers::callError(std::string_view code,
                                                           const std::string& description) {
    auto error = std::make_shared<Error>();
    error->field("ErrorCode") = std::string(code);
    error->field("ErrorDescription") = description;
    return answer(MessagePtr(std::move(error)));
}

void ReceivedOcppMessageHandlers::afterAnswer(std::function<void()> work) {
    // The protocol sends the answer in the chain the handler's result fires; a posted call runs
    // after that chain.
    loop().post([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

// A number must lie between 0 and 1000000; the check is done on the wide type, before narrowing to
// int. A text must be entirely digits: "12" gives 12, while "12a" stops before its end, "" and "
// 5" do not parse, and "-1" parses but is negative, so all four give none. Other JSON types,
// fractions included, give none too.
std::optional<int> ReceivedOcppMessageHandlers::connectorIdOf(const Value& value) {
    if (!value.isJson()) return std::nullopt;
    const Json& j = value.json();
    if (j.is_number_integer()) {
        const auto id = j.get<long long>();
        if (id < 0 || id > 1000000) return std::nullopt;
        return static_cast<int>(id);
    }
    if (j.is_string()) {
        const std::string& text = j.get_ref<const std::string&>();
        int id = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec != std::errc() || end != text.data() + text.size() || id < 0) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// Plugs with a null entry are skipped. An id that no plug carries gives an empty list, not an
// error, so callers must handle that case.
std::vector<std::string> ReceivedOcppMessageHandlers::plugsOf(int connectorId) const {
    std::vector<std::string> found;
    for (const auto& [name, pv] : ocpp_.plugs)
        if (pv && (connectorId == OcppController::CONNECTORID_WHOLE_CHARGEBOX ||
                   pv->connectorId == connectorId))
            found.push_back(name);
    return found;
}

// Returns the first match in plug order. For the whole charge box several transactions may be
// running, yet only one comes back, so this cannot be used to list them.
domain::SessionPtr ReceivedOcppMessageHandlers::runningTransactionOn(int connectorId) const {
    if (ocpp_.cpc == nullptr) return nullptr;
    for (const std::string& plug : plugsOf(connectorId)) {
        if (auto session = ocpp_.cpc->getSessions(
                {.plug = plug, .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES}))
            return session;
    }
    return nullptr;
}

// Tolerates a null request, since the request is used only for its class name in the log.
framework::Deferred ReceivedOcppMessageHandlers::minimalCommandSetMode(MessagePtr request) {
    calls.emplace_back("minimalCommandSetMode");
    framework::logInfo(ocpp_.logger(), "!!! {} NOT SUPPORTED IN THE MINIMAL COMMAND SET",
                       request ? std::string(request->className()) : std::string("request"));
    return callError(Error::ERRORCODE_NOT_SUPPORTED,
                     "Requested Action is not supported in the minimal command set");
}


// With `minimal` false, all 22 rows are entered with their normal handler. With it true, 19 are: 7
// keep their real handler, 12 are answered by `minimalCommandSetMode`, and the three certificate
// rows are left out. A new request type needs a row here with both columns decided.
std::vector<std::pair<const RecordClass*, CentralSystemRequests::Handler>>
ReceivedOcppMessageHandlers::handlers(bool minimal) {
    using H = ReceivedOcppMessageHandlers;
    using Member = H::Handler;
    struct Row {
        const RecordClass* type;
        Member normal;
        // Null: no entry in the minimal set.
        Member minimalSet;
    };
    const Member m = &H::minimalCommandSetMode;
    const Row rows[] = {
        {&CancelReservationRequest::kClass, &H::receiveCancelReservation, m},
        {&ChangeAvailabilityRequest::kClass, &H::receiveChangeAvailability,
         &H::receiveChangeAvailability},
        {&ChangeConfigurationRequest::kClass, &H::receiveChangeConfiguration,
         &H::receiveChangeConfiguration},
        {&ClearCacheRequest::kClass, &H::receiveClearCache, m},
        {&ClearChargingProfileRequest::kClass, &H::receiveClearChargingProfile, m},
        {&DataTransferRequest::kClass, &H::receiveDataTransfer, m},
        {&GetConfigurationRequest::kClass, &H::receiveGetConfiguration,
         &H::receiveGetConfiguration},
        {&GetCompositeScheduleRequest::kClass, &H::receiveGetCompositeSchedule, m},
        {&GetDiagnosticsRequest::kClass, &H::receiveGetDiagnostics, &H::receiveGetDiagnostics},
        {&GetLocalListVersionRequest::kClass, &H::receiveGetLocalListVersion, m},
        {&RemoteStartTransactionRequest::kClass, &H::receiveRemoteStart, m},
        {&RemoteStopTransactionRequest::kClass, &H::receiveRemoteStop, m},
        {&ResetRequest::kClass, &H::receiveReset, &H::receiveReset},
        {&ReserveNowRequest::kClass, &H::receiveReserveNow, m},
        {&SendLocalListRequest::kClass, &H::receiveSendLocalList, m},
        {&SetChargingProfileRequest::kClass, &H::receiveSetChargingProfile, m},
        {&TriggerMessageRequest::kClass, &H::receiveTriggerMessage, m},
        {&UnlockConnectorRequest::kClass, &H::receiveUnlockConnector, &H::receiveUnlockConnector},
        {&UpdateFirmwareRequest::kClass, &H::receiveUpdateFirmware, &H::receiveUpdateFirmware},
        {&DeleteCertificateRequest::kClass, &H::receiveDeleteCertificate, nullptr},
        {&GetInstalledCertificateIdsRequest::kClass, &H::receiveGetInstalledCertificateId,
         nullptr},
        {&InstallCertificateRequest::kClass, &H::receiveInstallCertificate, nullptr},
    };
    std::vector<std::pair<const RecordClass*, CentralSystemRequests::Handler>> table;
    for (const Row& row : rows) {
        const Member handler = minimal ? row.minimalSet : row.normal;
        // Leaving a row out differs from refusing it: the table then holds nothing for that type,
        // so no handler of this class runs and nothing is added to `calls`.
        if (handler == nullptr) continue;
        // The member pointer is captured by value because `rows` ends with this function. `this`
        // is captured unguarded, so the table must not be called after the handlers are destroyed.
        table.emplace_back(row.type, [this, handler](MessagePtr request) {
            return (this->*handler)(std::move(request));
        });
    }
    return table;
}

// Only registers a factory; no handler exists until the controller calls it with its own
// environment, plugs and config.
void installCentralSystemRequests(OcppController& controller) {
    controller.setCentralSystemRequests(
        [](OcppController& ocpp, framework::Environment& environment, const domain::PlugMap& plugs,
           framework::ConfigBase& config) {
            return std::make_unique<ReceivedOcppMessageHandlers>(ocpp, environment, plugs, config);
        });
}

// The cast is unchecked, so it is valid only while the controller's handler object really is of
// this class, as the factory above makes it. A null pointer stays null. The controller keeps
// ownership, so the result must not be deleted or kept beyond the handler's life.
ReceivedOcppMessageHandlers* installedHandlers(OcppController& controller) {
    return static_cast<ReceivedOcppMessageHandlers*>(controller.receivedOcppMessageHandler.get());
}

}  // namespace ocpp
