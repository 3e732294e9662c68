#include "processes/DevCommands.hpp"

#include <optional>

#include "cpc/Ambrel.hpp"
#include "domain/ChargeControllerI.hpp"
#include "domain/DevCommands.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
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
        if (msg.command == DevEvCommandMsg::PLUG_IN) {
            sim->simulation().plugIn(msg.plug);
        } else if (msg.command == DevEvCommandMsg::STOP) {
            sim->simulation().stopCharging(msg.plug);
        } else if (msg.command == DevEvCommandMsg::PLUG_OUT) {
            sim->simulation().plugOut(msg.plug);
        } else {
            return "unknown ev command '" + msg.command + "' (plug-in, stop or plug-out)";
        }
        return std::string();
    }
    std::string known;
    for (const auto& plug : plugs) {
        if (plug) known += (known.empty() ? "" : ", ") + plug->plugName();
    }
    return "no plug " + msg.plug + " (plugs: " + (known.empty() ? "none" : known) + ")";
}

}  // namespace

void registerDevVehicleCommands(framework::Router& router,
                                const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    router.registerHandler<DevEvCommandMsg>([&router, &plugs](const DevEvCommandMsg& msg) {
        std::string error;
        try {
            auto outcome = carryOut(msg, plugs);
            if (!outcome) return;
            error = std::move(*outcome);
        } catch (const std::exception& e) {
            error = e.what();
        }
        router.send(DevCommandResultMsg{.requestId = msg.requestId, .ok = error.empty(),
                                        .text = error.empty() ? "ev " + msg.command + " " + msg.plug : error});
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

}  // namespace processes
