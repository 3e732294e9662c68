#include "processes/DevCommands.hpp"

#include "processes/DisplayController.hpp"
#include "processes/RemoteRfidTerminal.hpp"

#include <optional>

#include "cpc/Ambrel.hpp"
#include "domain/ChargeControllerI.hpp"
#include "domain/DevCommands.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"

namespace processes {

namespace {

using domain::DevCommandResultMsg;
using domain::DevEvCommandMsg;

// The error text, empty when carried out; none when the plug's vehicle is not simulated here.
std::optional<std::string> carryOut(const DevEvCommandMsg& msg,
                                    const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    for (const auto& plug : plugs) {
        if (!plug || plug->plugName() != msg.plug) continue;
        // A plug with its vehicle link: the vehicle on the modem interface (charger-devev) takes
        // and answers the command, and plugs in over the simulated control pilot.
        if (dynamic_cast<sim::SimCcsChargeController*>(plug.get()) != nullptr) return std::nullopt;
        auto* sim = dynamic_cast<sim::SimChargeController*>(plug.get());
        if (sim == nullptr || sim->isDummy()) return "plug " + msg.plug + " has no simulated vehicle";
        auto& vehicle = sim->simulation();
        const std::string state = vehicle.values(msg.plug).genericControllerState;
        if (msg.command == DevEvCommandMsg::PLUG_IN) {
            if (vehicle.vehicleConnected(msg.plug)) return "a vehicle is plugged in at " + msg.plug + " already (" + state + ")";
            vehicle.plugIn(msg.plug);
        } else if (msg.command == DevEvCommandMsg::STOP) {
            if (state != domain::PlugValues::S_CURRENT_DEMAND)
                return "the vehicle at " + msg.plug + " is not charging (" + state + "): nothing to stop";
            vehicle.stopCharging(msg.plug);
        } else if (msg.command == DevEvCommandMsg::PLUG_OUT) {
            if (!vehicle.vehicleConnected(msg.plug)) return "no vehicle is plugged in at " + msg.plug;
            vehicle.plugOut(msg.plug);
        } else if (msg.command == DevEvCommandMsg::PAUSE || msg.command == DevEvCommandMsg::RESUME ||
                   msg.command == DevEvCommandMsg::SILENT) {
            return "ev " + msg.command + " takes a vehicle on a vehicle link (charger-devev); " + msg.plug +
                   "'s vehicle is simulated without one";
        } else {
            return "unknown ev command '" + msg.command + "' (" + DevEvCommandMsg::COMMANDS + ")";
        }
        return std::string();
    }
    std::string known;
    for (const auto& plug : plugs) {
        if (plug) known += (known.empty() ? "" : ", ") + plug->plugName();
    }
    return "no plug " + msg.plug + " (plugs: " + (known.empty() ? "none" : known) + ")";
}

// The error text, empty when carried out.
std::string setInput(const domain::DevInputCommandMsg& msg,
                     const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    using domain::DevInputCommandMsg;
    using sim::FaultInput;
    FaultInput input = FaultInput::EMERGENCY_STOP;
    if (msg.input == DevInputCommandMsg::RESIDUAL_CURRENT) input = FaultInput::RESIDUAL_CURRENT;
    else if (msg.input == DevInputCommandMsg::ISOLATION) input = FaultInput::ISOLATION;
    else if (msg.input == DevInputCommandMsg::WELDED) input = FaultInput::WELDED_CONTACTOR;
    else if (msg.input != DevInputCommandMsg::EMERGENCY_STOP)
        return "unknown input '" + msg.input + "' (" + DevInputCommandMsg::INPUTS + ")";
    std::string known;
    for (const auto& plug : plugs) {
        if (!plug) continue;
        known += (known.empty() ? "" : ", ") + plug->plugName();
        if (plug->plugName() != msg.plug) continue;
        if (auto* ccs = dynamic_cast<sim::SimCcsChargeController*>(plug.get())) {
            ccs->setFaultInput(input, msg.active);
            return {};
        }
        auto* simulated = dynamic_cast<sim::SimChargeController*>(plug.get());
        if (simulated == nullptr || simulated->isDummy())
            return "plug " + msg.plug + " has no simulated charge controller";
        simulated->simulation().setFaultInput(msg.plug, input, msg.active);
        return {};
    }
    return "no plug " + msg.plug + " (plugs: " + (known.empty() ? "none" : known) + ")";
}

// A card command waiting for the display's authorization screens.
struct PendingCard {
    std::optional<std::string> plug;  // the plug the card authorizes, when one is chosen
    bool ongoing = false;
    bool answered = false;
    std::shared_ptr<DisplayController::ScreenListener> watch;
    framework::DelayedCall limit;
};

}  // namespace

void registerDevVehicleCommands(framework::Router& router,
                                const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    router.registerHandler<DevEvCommandMsg>([&router, &plugs,
                                             taken = std::make_shared<domain::DevRequestIds>()](
                                                const DevEvCommandMsg& msg) {
        if (!taken->firstTime(msg.requestId)) return;
        std::string error;
        try {
            auto outcome = carryOut(msg, plugs);
            if (!outcome) return;
            error = std::move(*outcome);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Done: the plug's state it left (an unavailable plug takes the vehicle once available).
        std::string done;
        if (error.empty()) {
            done = "ev " + msg.command + " " + msg.plug;
            for (const auto& plug : plugs)
                if (plug && plug->plugName() == msg.plug) done += ": " + plug->getGenericState();
        }
        router.send(DevCommandResultMsg{.requestId = msg.requestId, .ok = error.empty(),
                                        .text = error.empty() ? done : error});
    });
}

void registerDevInputCommand(framework::Router& router,
                             const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    router.registerHandler<domain::DevInputCommandMsg>([&router, &plugs](const domain::DevInputCommandMsg& msg) {
        std::string error;
        try {
            error = setInput(msg, plugs);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Done: the plug's state it left.
        std::string done;
        if (error.empty()) {
            done = "input " + msg.input + (msg.active ? " on" : " off") + " at " + msg.plug;
            for (const auto& plug : plugs)
                if (plug && plug->plugName() == msg.plug) done += ": " + plug->getGenericState();
        }
        router.send(DevCommandResultMsg{.requestId = msg.requestId, .ok = error.empty(),
                                        .text = error.empty() ? done : error});
    });
}

void registerDevStatusCommand(framework::Router& router, std::function<cpc::Ambrel*()> chargePointController) {
    router.registerHandler<domain::DevStatusRequestMsg>([&router, get = std::move(chargePointController)](
                                                            const domain::DevStatusRequestMsg& msg) {
        cpc::Ambrel* cpc = get();
        if (cpc == nullptr) {
            router.send(DevCommandResultMsg{.requestId = msg.requestId, .ok = false,
                                            .text = "the charge point controller is not running"});
            return;
        }
        nlohmann::ordered_json plugs = nlohmann::ordered_json::array();
        for (const auto& [name, values] : cpc->plugTable()) {
            if (!values) continue;
            nlohmann::ordered_json entry = {{"plug", name},
                                            {"connectorId", values->connectorId},
                                            {"state", values->genericControllerState},
                                            {"chargeControllerState", values->ChrgControllerState},
                                            {"energyWh", values->Energy},
                                            {"powerW", values->MeasuredPower}};
            plugs.push_back(std::move(entry));
        }
        nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
        for (const auto& session : cpc->getAllSessions()) {
            if (!session) continue;
            nlohmann::ordered_json entry = {{"plug", session->plug},
                                            {"sessionId", session->sessionId},
                                            {"state", session->state}};
            entry["transactionId"] = session->transactionId ? nlohmann::ordered_json(*session->transactionId)
                                                            : nlohmann::ordered_json();
            entry["idTag"] = session->user ? domain::maskCardIdentifier(session->user->idTag) : "";
            entry["energyWh"] = session->energy;
            sessions.push_back(std::move(entry));
        }
        router.send(domain::DevStatusMsg{.requestId = msg.requestId,
                                         .status = {{"plugs", std::move(plugs)}, {"sessions", std::move(sessions)}}});
    });
}

void registerDevCardCommand(framework::Router& router, framework::Loop& loop,
                            std::function<cpc::Ambrel*()> chargePointController,
                            std::function<std::vector<RemoteRfidTerminal*>()> readers) {
    router.registerHandler<domain::DevCardCommandMsg>([&router, &loop, get = std::move(chargePointController),
                                                       readers = std::move(readers)](const domain::DevCardCommandMsg& msg) {
        const auto answer = [&router, id = msg.requestId](bool ok, std::string text) {
            router.send(DevCommandResultMsg{.requestId = id, .ok = ok, .text = std::move(text)});
        };
        const std::string display = std::to_string(msg.display);
        cpc::Ambrel* cpc = get();
        if (cpc == nullptr) {
            answer(false, "the charge point controller is not running");
            return;
        }
        RemoteRfidTerminal* reader = nullptr;
        std::string known;
        for (auto* r : readers()) {
            if (!r) continue;
            known += (known.empty() ? "" : ", ") + std::to_string(r->display());
            if (r->display() == msg.display) reader = r;
        }
        if (!reader) {
            answer(false, "no display " + display + " (displays: " + (known.empty() ? "none" : known) + ")");
            return;
        }
        if (!cpc->_checkCardScanningAllowed()) {
            answer(false, "the charger takes no cards now (starting, shutting down, or no card authorization configured)");
            return;
        }
        auto pending = std::make_shared<PendingCard>();
        pending->plug = cpc->_getPlugToAuthorize(msg.display);
        const auto finish = [answer, pending](bool ok, std::string text) {
            if (pending->answered) return;
            pending->answered = true;
            pending->limit.cancel();
            pending->watch.reset();
            answer(ok, std::move(text));
        };
        // The outcome as the plug's display shows it (the card's plug, else any of the display's),
        // and whether the charger decided it alone, without the central system's answer.
        const auto offline = [get](const domain::PLUG& plug) -> std::string {
            cpc::Ambrel* controller = get();
            const auto session = controller ? controller->getSessions({.plug = plug}) : nullptr;
            const bool alone = session && session->user && session->user->bIsLocalAuthorized;
            return alone ? " (decided offline: the central system did not answer)" : "";
        };
        auto* screens = dynamic_cast<DisplayController*>(cpc->_getHmiByTerminal(msg.display).get());
        if (screens)
            pending->watch = screens->watchScreens(
                [pending, finish, offline](const domain::PLUG& plug, const std::string& screen) {
                    if (pending->answered || (pending->plug && plug != *pending->plug)) return;
                    if (screen == DisplayController::AUTH_ONGOING) {
                        pending->ongoing = true;
                    } else if (screen == DisplayController::AUTH_SUCCESSFUL) {
                        finish(true, "authorized at " + plug + offline(plug));
                    } else if (screen.starts_with(DisplayController::AUTH_FAILED)) {
                        finish(false, "refused at " + plug + ": " +
                                          screen.substr(DisplayController::AUTH_FAILED.size()) +
                                          offline(plug));
                    }
                });
        if (!reader->read(msg.idTag)) {
            finish(false, "display " + display + " reads no cards now");
            return;
        }
        if (pending->answered) return;
        if (!screens) {
            finish(true, "card read at display " + display);
        } else if (!pending->ongoing) {
            // Every card the charge point controller takes shows an authorization screen at once.
            finish(false, pending->plug ? "the card was not taken at " + *pending->plug + ": its session waits for no card"
                                        : "no plug to authorize at display " + display +
                                              ": plug in a vehicle (or choose a plug at the display) first");
        } else {
            pending->limit = loop.callLater(CARD_OUTCOME_LIMIT, [finish] {
                finish(false, "no authorization outcome within " + std::to_string(static_cast<int>(CARD_OUTCOME_LIMIT)) + " s");
            });
        }
    });
}

}  // namespace processes
