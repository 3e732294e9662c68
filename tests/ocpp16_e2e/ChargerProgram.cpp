// The auxiliary side of a charger as a program of its own, for the restart tests: the
// configuration store, the process's file writer, the real charge point controller `Ambrel`, the
// OCPP controller and the simulated plugs (an AC "Plug1" on connector 1, a DC "Plug2" on
// connector 2) on a real loop, in a work directory that outlives the process.
//
//   ocpp16_e2e_charger <work directory> <central system port>
//
// stdin, one command per line: "plugin <plug>", "swipe <id tag> <plug>", "unplug <plug>" (the
// charge ends as the vehicle leaves, then the plug is free). The program ends with its stdin.
// stdout, one JSON line per event: {"event": "ready"} once the first boot at the central system
// is done; {"event": "link", "available": b} when the central system becomes reachable or not;
// {"event": "transaction", "plug": p, "transactionId": n} when a plug's session gets its
// transaction id; {"event": "done", "command": c} after each command.

#include "cpc/fakes/EventLog.hpp"
#include "cpc/fakes/RecordingDisplay.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/ChargeEndCauses.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/PlugValues.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "sim/plugcontroller/SimPlugController.hpp"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

void emit(const nlohmann::json& event) { std::cout << event.dump() << std::endl; }

// The complete lines that arrived on stdin, without blocking.
std::vector<std::string> readCommands(std::string& pending, bool& closed) {
    std::vector<std::string> lines;
    pollfd fd{.fd = 0, .events = POLLIN, .revents = 0};
    while (::poll(&fd, 1, 0) > 0) {
        char buffer[512];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            closed = true;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ocpp16_e2e_charger <work directory> <central system port>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "data");
    framework::Paths::ScopedRoot root(dir);
    framework::Loop loop{framework::Loop::Mode::Real};
    framework::TaskManager tasks{loop, "AUXILIARY"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    framework::ZarvelFileWriter fileWriter{router};
    framework::StatisticsSerializer statistics{dir / "statistics.json"};
    framework::Environment env;
    env.reactor = &loop;
    env.taskManager = &tasks;
    env.router = &router;
    env.statistics = &statistics;
    env.zarvelVersion = "2.4.0";
    env.authMaster = "OCPP";
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    const std::map<std::string, nlohmann::json> settings{
        {"OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:" + std::string(argv[2]) + "/ocpp"},
        {"OCPP/ConnectionParameters/ChargeBoxIdentity", "CP 1"},
        {"OCPP/ConnectionParameters/ChargePointModel", "DC150"},
        {"OCPP/ConnectionParameters/ChargePointVendor", "Zarvel"},
        {"OCPP/ConnectionParameters/ReConnectTimeout", 1.0},
        {"OCPP/ConfigurationParameters/WebSocketPingInterval", 0},
        {"OCPP/ConfigurationParameters/MinimumStatusDuration", 1},
        {"OCPP/ConfigurationParameters/MeterValueSampleInterval", 0},
        {"OCPP/ConfigurationParameters/TransactionMessageRetryInterval", 2},
        {"Dispenser/Auth/AuthorizationMaster", "OCPP"},
        {"Dispenser/Auth/AllowedAuthMethods/Token", true},
        {"Dispenser/Plugs/Plug1/Type", "AC"},
        {"Dispenser/Plugs/Plug1/PhaseMapping", "3,1,2"},
        {"Dispenser/Plugs/Plug1/Enable", true},
        {"Dispenser/UI/Plugs/Plug1/ButtonPos", 0},
        {"Dispenser/Plugs/Plug2/Type", "DC"},
        {"Dispenser/Plugs/Plug2/Enable", true},
        {"Dispenser/UI/Plugs/Plug2/ButtonPos", 1},
    };
    for (const auto& [key, value] : settings) config.setValue(key, value);

    sim::SimPlugController plugs(
        loop, router,
        {{.name = "Plug1", .connectorId = 1, .type = domain::PlugValues::PLUG_TYPE_AC},
         {.name = "Plug2", .connectorId = 2, .type = domain::PlugValues::PLUG_TYPE_CCS}},
        {.publishInterval = 1.0});
    auto controller = std::make_shared<ocpp::OcppController>(env, router, config);
    ocpp::installCentralSystemRequests(*controller);
    cpctest::EventLog events;
    auto display = std::make_shared<cpctest::RecordingDisplay>(events, "HMI-Front");
    auto ambrel = std::make_shared<cpc::Ambrel>(env, router, config, cpc::HmiControllers{display},
                                                controller);

    bool linkOpened = false;
    bool ready = false;
    bool available = false;
    bool closed = false;
    std::string pending;
    std::map<std::string, int> reported;
    std::vector<framework::DelayedCall> unplugs;
    while (!closed) {
        loop.runUntil([] { return false; }, 0.05);
        if (!linkOpened && controller->ocppCSConnection) {
            router.send(domain::InternetConnectionStatusMsg{});
            linkOpened = true;
        }
        if (!ready && controller->ocpProtocol && controller->ocpProtocol->bFirstBootDone()) {
            ready = true;
            emit({{"event", "ready"}});
        }
        if (controller->ocppCSConnection &&
            controller->ocppCSConnection->centralSystemAvailable != available) {
            available = !available;
            emit({{"event", "link"}, {"available", available}});
        }
        for (const std::string plug : {"Plug1", "Plug2"}) {
            const auto session = ambrel->getSessions({.plug = plug});
            if (session && session->transactionId && reported[plug] != *session->transactionId) {
                reported[plug] = *session->transactionId;
                emit({{"event", "transaction"},
                      {"plug", plug},
                      {"transactionId", *session->transactionId}});
            }
        }
        for (const std::string& line : readCommands(pending, closed)) {
            std::istringstream words(line);
            std::string command, a, b;
            words >> command >> a >> b;
            if (command == "plugin") {
                plugs.plugIn(a);
            } else if (command == "unplug") {
                plugs.mutableValues(a).ChargeEndCause =
                    std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
                plugs.sendEvent(a, domain::PlugValues::E_STOP_CHARGING_NOW);
                // The plug is free once the charge has ended.
                unplugs.push_back(loop.callLater(2.0, [&plugs, a, command] {
                    plugs.plugOut(a);
                    emit({{"event", "done"}, {"command", command}});
                }));
                continue;
            } else if (command == "swipe") {
                display->focusedPlug = b;
                display->focusedMethod = domain::ProtectionModeEnum::RFID;
                ambrel->onCardScanned(a, 0);
            } else {
                std::cerr << "unknown command: " << line << "\n";
            }
            emit({{"event", "done"}, {"command", command}});
        }
    }
    for (auto& call : unplugs) call.cancel();
    ambrel.reset();
    controller.reset();
    mail->cancel();
    loop.runUntil([] { return false; }, 0.05);
    return 0;
}
