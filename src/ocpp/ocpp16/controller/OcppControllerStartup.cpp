// OcppController: the backend start-up (ambrelReady), the table of the central system's
// requests, the replay of held-back hardware events and the link's view of the controller.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/controller/RindaelControllerAdapter.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>
#include <cctype>

namespace ocpp {

namespace {

// A ws:// or wss:// address with a host (and at most a numeric port before the path).
bool websocketAddressValidator(const std::string& address) {
    std::string_view rest = address;
    if (rest.substr(0, 5) == "ws://")
        rest.remove_prefix(5);
    else if (rest.substr(0, 6) == "wss://")
        rest.remove_prefix(6);
    else
        return false;
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host.remove_prefix(close + 1);
        if (host.empty()) return true;
        if (host.front() != ':') return false;
        host.remove_prefix(1);
        return !host.empty() && host.size() <= 5 &&
               std::all_of(host.begin(), host.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    const auto colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
            return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = host.substr(colon + 1);
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string OcppController::phaseRotationEntry(const std::string& plugName,
                                               const domain::PlugValues& pv) {
    const std::string base = "Dispenser/Plugs/" + plugName;
    const Json type = configFile.getValue(base + "/Type");
    std::string rotation = "NotApplicable";
    if (type.is_string() && type.get_ref<const std::string&>() == domain::PlugValues::PLUG_TYPE_AC) {
        const Json mapping = configFile.getValue(base + "/PhaseMapping");
        const std::string text = mapping.is_null() ? std::string() : framework::valueText(mapping);
        static constexpr std::string_view kPhases = "RST";
        rotation.clear();
        bool valid = true;
        for (char c : text) {
            if (c < '0' || c > '9') continue;  // commas, blanks, brackets
            const int phase = c - '0';
            if (phase < 1 || phase > 3) {
                valid = false;  // no phase letter for it
                continue;
            }
            rotation += kPhases[static_cast<std::size_t>(phase - 1)];
        }
        if (!valid || rotation.size() != 3) rotation = "Unknown";
    }
    return std::to_string(pv.connectorId) + "." + rotation;
}

OcppJsonProtocol::ActionHandlers OcppController::buildActionHandlers(bool minimal) {
    OcppJsonProtocol::ActionHandlers table;
    if (!receivedOcppMessageHandler) return table;
    const std::weak_ptr<bool> alive = alive_;
    for (auto& [type, handler] : receivedOcppMessageHandler->handlers(minimal)) {
        table[type] = [this, alive, handler = std::move(handler)](
                          MessagePtr request) -> framework::Deferred {
            CentralSystemRequests& handlers = *receivedOcppMessageHandler;
            handlers.requestStarted();
            framework::Deferred d;
            try {
                d = handler(std::move(request));
            } catch (...) {
                handlers.requestAnswered();
                throw;
            }
            // Once answered, the requests held back meanwhile may go (after the answer).
            d.addBoth([this, alive](std::any outcome) -> std::any {
                if (!alive.lock()) return outcome;
                receivedOcppMessageHandler->requestAnswered();
                loop().post([this, alive] {
                    if (alive.lock() && ocpProtocol) ocpProtocol->centralSystemRequestHandled();
                });
                return outcome;
            });
            return d;
        };
    }
    return table;
}

void OcppController::ambrelReady(domain::CPCInterface& CPC, const domain::PlugMap& plugMap) {
    cpc = &CPC;
    plugs = plugMap;
    if (authorizeAuthority != this && authorizeAuthority != nullptr)
        authorizeAuthority->ambrelReady(CPC, plugMap);

    std::vector<std::string> rotations;
    for (const auto& [name, pv] : plugs) {
        if (!pv) continue;
        plugStates_[name] = determineNewPlugStatus(*pv, getPlugSession(name)).value_or("");
        blockStatusNotificationForConnectorId[pv->connectorId] = false;
        rotations.push_back(phaseRotationEntry(name, *pv));
    }
    // By the first character only, as the key's readers expect ("1.", "10.", "2.").
    std::stable_sort(rotations.begin(), rotations.end(),
                     [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
    std::string rotation;
    for (const auto& entry : rotations) {
        if (!rotation.empty()) rotation += ", ";
        rotation += entry;
    }
    ocppConfiguration_->setOCPPConfigEntry("ConnectorPhaseRotation", Json(rotation));
    if (!plugs.empty())
        ocppConfiguration_->setOCPPConfigEntry("NumberOfConnectors",
                                               Json(static_cast<std::int64_t>(plugs.size())));

    smartCharging = std::make_unique<ProfileHandler>(
        plugs, ocppConfiguration_->defaultParameterInt("ChargeProfileMaxStackLevel"),
        ocppConfiguration_->defaultParameterInt("MaxChargingProfilesInstalled"),
        ocppConfiguration_->defaultParameterInt("ChargingScheduleMaxPeriods", 24));
    receivedOcppMessageHandler = centralSystemRequests_
                                     ? centralSystemRequests_(*this, environment, plugs, configFile)
                                     : nullptr;
    actionHandlers = buildActionHandlers(useMinimalRemoteCommandSet);

    std::string address = ocppConfiguration_->csAddress();
    if (RindaelController::isWebSocketVersion(ocppVersion_)) {
        // The identity as one percent-encoded path segment (blanks and every other reserved
        // character), not only its blanks.
        address = Rindael::formServerURL(address, ocppConfiguration_->chargeBoxIdentity(),
                                         ocppConfiguration_->chargeBoxSerialNumber());
    }
    if (!websocketAddressValidator(address)) {
        log_->warning("*** " + address + " is not a valid WS URL, connection not possible");
        address.clear();
    }
    linkController_ = std::make_unique<RindaelControllerAdapter>(*this);
    ocppCSConnection = std::make_shared<Rindael>(address, *linkController_, environment, router_);
    connection_ = std::make_unique<RindaelConnection>(*ocppCSConnection);
    ocpProtocol = std::make_unique<OCPProtocol>(*connection_, *requestHandler, *this, environment);
    framework::logInfo(*log_, "*** INIT to READY of OCPP took {} seconds",
                       framework::valueText(Json(_ocppControllerRunningSW.elapsed())));
    ocpProtocol->startConnecting();
    log_->info("*** " + ocppVersion_ + " started *** ");

    const bool pnc =
        _pncextension &&
        configFile.getValue("OCPP/ConfigurationParameters/ISO15118PnCEnabled") == Json(true);
    log_->info(std::string("*** Plug and Charge extension is ") + (pnc ? "enabled" : "disabled") +
               " *** ");
    if (!pnc) return;
    OCPProtocol* protocol = ocpProtocol.get();
    _pncextension->registerDispatcher(
        [protocol](const OCPPRequestPtr& request) { return protocol->sendOCPPRequest(request); });
    OcppJsonProtocol::ActionHandlers added = _pncextension->buildActionHandlers();
    // The link's protocol type holds the table it was built with: it gets the entries too, so
    // they take effect on the running connection.
    OcppJsonProtocol::Type* linkTable = nullptr;
    if (ocppCSConnection->factory)
        linkTable = dynamic_cast<OcppJsonProtocol::Type*>(ocppCSConnection->factory->protocol.get());
    for (auto& [type, handler] : added) {
        actionHandlers[type] = handler;
        if (linkTable != nullptr) linkTable->actionHandlers[type] = handler;
    }
    PnCExtension* extension = _pncextension.get();
    ocpProtocol->bootHooks.push_back([extension] { extension->doScheduleSeccChainRenewal(); });
}

void OcppController::sendPendingRouterMessages() {
    _ocppReady = true;
    if (_pendingRouterMsgs.empty()) return;
    // A replay that fails leaves the rest (and itself) queued and reaches the caller.
    while (!_pendingRouterMsgs.empty()) {
        std::function<void()> replay = _pendingRouterMsgs.front().second;
        replay();
        _pendingRouterMsgs.pop_front();
    }
}

bool OcppController::holdUntilReady(std::string name, std::function<void()> replay) {
    if (_ocppReady) return false;
    if (_pendingRouterMsgs.size() >= MAX_PENDING_ROUTER_MESSAGES) {
        framework::logWarning(*log_, "!!! {} held-back events: dropping the oldest ({})",
                              _pendingRouterMsgs.size(), _pendingRouterMsgs.front().first);
        _pendingRouterMsgs.pop_front();
    }
    _pendingRouterMsgs.emplace_back(std::move(name), std::move(replay));
    return true;
}

}  // namespace ocpp
