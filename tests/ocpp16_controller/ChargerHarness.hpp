#pragma once
// The auxiliary side of a charger against a real OCPP 1.6 central system: the real charge point
// controller `Ambrel`, the OCPP controller with its real link, protocol client and request queue,
// and the simulated plug controller, all on one virtual loop; the central system is ocpp-rpc in
// strict mode (tests/peers/ocpp/central_system.js) on 127.0.0.1.
//
// Time: LinkClock (the loop's clock moves only while nothing is in flight on the socket).
//
// The layout: an AC plug "Plug1" on connector 1 mapped 3,1,2 and a DC plug "Plug2" on
// connector 2.

#include "cpc/fakes/EventLog.hpp"
#include "cpc/fakes/RecordingDisplay.hpp"
#include "net_ocppws/NodePeer.hpp"
#include "tests/ocpp16_protocol/LinkClock.hpp"
#include "tests/ocpp16_protocol/ProtocolFakes.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/PlugValues.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/client/ConnectionMessages.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "sim/plugcontroller/SimPlugController.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocpp::testing {

// Removes the directory after the configuration store's last write (declared before it).
struct ChargerDirRemoval {
    std::filesystem::path path;
    ~ChargerDirRemoval() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Runs `read` on the loop each time the peer's output has something new, so a real-time wait
// for one of its events ends as the event arrives. It stops at the output's end.
class PeerOutputWatch {
  public:
    PeerOutputWatch(framework::Loop& loop, int fd, std::function<void()> read)
        : descriptor_(loop.executor()), read_(std::move(read)) {
        const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0) return;
        descriptor_.assign(own);
        arm();
    }
    ~PeerOutputWatch() {
        *alive_ = false;
        boost::system::error_code ignored;
        descriptor_.close(ignored);
    }
    PeerOutputWatch(const PeerOutputWatch&) = delete;
    PeerOutputWatch& operator=(const PeerOutputWatch&) = delete;

  private:
    void arm() {
        descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                               [this, alive = alive_](const boost::system::error_code& ec) {
                                   if (ec || !*alive) return;
                                   // Still readable after two reads: the output's end, or a
                                   // peer no longer read through `read_` (a test replaced it).
                                   read_();
                                   if (readable()) {
                                       read_();
                                       if (readable()) return;
                                   }
                                   arm();
                               });
    }
    bool readable() {
        pollfd p{descriptor_.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    boost::asio::posix::stream_descriptor descriptor_;
    std::function<void()> read_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ChargerHarness {
  public:
    using NodePeer = net::testing::NodePeer;
    using PlugValues = domain::PlugValues;

    // `name` makes the directory its own (a second charger in one test).
    explicit ChargerHarness(const std::string& name = testName())
        : dir(std::filesystem::temp_directory_path() /
              ("ocpp-charger-" + std::to_string(::getpid()) + "-" + name)),
          removal{dir},
          root((std::filesystem::remove_all(dir), std::filesystem::create_directories(dir / "data"),
                dir)) {
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.router = &router;
        env.statistics = &statistics;
        env.zarvelVersion = "2.4.0";
        env.authMaster = "OCPP";
        set("Dispenser/Auth/AuthorizationMaster", "OCPP");
        set("Dispenser/Auth/AllowedAuthMethods/Token", true);
        framework::getLogger("OCPP")->addHandler(lines);
        set("OCPP/ConnectionParameters/ChargeBoxIdentity", "CP 1");
        set("OCPP/ConnectionParameters/ChargePointModel", "DC150");
        set("OCPP/ConnectionParameters/ChargePointVendor", "Zarvel");
        set("OCPP/ConnectionParameters/ReConnectTimeout", 1.0);
        set("OCPP/ConfigurationParameters/WebSocketPingInterval", 0);
        set("OCPP/ConfigurationParameters/MinimumStatusDuration", 2);
        addPlug({.name = "Plug1", .connectorId = 1, .type = PlugValues::PLUG_TYPE_AC}, "3,1,2");
        addPlug({.name = "Plug2", .connectorId = 2, .type = PlugValues::PLUG_TYPE_CCS});
    }
    ~ChargerHarness() {
        ambrel.reset();
        sim.reset();
        controller.reset();
        mail->cancel();
        loop.runReady();
        csWatch.reset();
        cs.reset();
        framework::getLogger("OCPP")->removeHandler(lines);
    }
    ChargerHarness(const ChargerHarness&) = delete;
    ChargerHarness& operator=(const ChargerHarness&) = delete;

    static std::string testName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info ? info->name() : "x";
    }

    void set(std::string_view key, const nlohmann::json& value) { config.setValue(key, value); }

    // A plug of the layout: its configuration and its simulation.
    void addPlug(sim::SimPlug plug, const std::string& phaseMapping = {}) {
        const std::string base = "Dispenser/Plugs/" + plug.name;
        set(base + "/Type", plug.type == PlugValues::PLUG_TYPE_AC ? "AC" : "DC");
        if (!phaseMapping.empty()) set(base + "/PhaseMapping", phaseMapping);
        set(base + "/Enable", true);
        set("Dispenser/UI/Plugs/" + plug.name + "/ButtonPos", static_cast<int>(simPlugs.size()));
        simPlugs.push_back(std::move(plug));
    }

    // The central system on the harness's port (a free one the first time).
    void startCentralSystem(nlohmann::json options = nlohmann::json::object()) {
        options["port"] = port;
        csWatch.reset();
        cs = std::make_unique<NodePeer>("ocpp/central_system.js", options);
        port = cs->port();
        csWatch = std::make_unique<PeerOutputWatch>(loop, cs->process().outputFd(),
                                                    [this] {
                                                        if (cs) cs->poll();
                                                    });
    }

    // The simulated plugs, the OCPP controller and the charge point controller; the charge
    // point controller boots with the first plug values (ambrelReady), then the link opens.
    void build() {
        set("OCPP/ConnectionParameters/CsAddress",
            "ws://127.0.0.1:" + std::to_string(port) + "/ocpp");
        sim = std::make_unique<sim::SimPlugController>(
            loop, router, simPlugs, sim::SimPlugControllerOptions{.publishInterval = publishInterval});
        controller = std::make_shared<OcppController>(env, router, config);
        ocpp::installCentralSystemRequests(*controller);
        controller->debugLog = logFrames;
        display = std::make_shared<cpctest::RecordingDisplay>(events, "HMI-Front");
        ambrel = std::make_shared<cpc::Ambrel>(env, router, config, cpc::HmiControllers{display},
                                               controller, components);
    }
    // A card presented at the front reader for `plug`.
    void swipe(const std::string& idTag, const std::string& plug) {
        display->focusedPlug = plug;
        display->focusedMethod = domain::ProtectionModeEnum::RFID;
        ambrel->onCardScanned(idTag, 0);
    }
    domain::SessionPtr sessionOf(const std::string& plug) {
        return ambrel->getSessions({.plug = plug});
    }
    void openLink() {
        loop.advance(0.001);  // the boot of the charge point controller
        ASSERT_TRUE(controller->ocppCSConnection) << "no ambrelReady";
        router.send(domain::InternetConnectionStatusMsg{});
    }
    // build, openLink and the first boot with its statuses.
    void boot() {
        build();
        openLink();
        ASSERT_TRUE(advanceUntil([&] { return controller->ocpProtocol->bFirstBootDone(); }, 30))
            << output();
        ASSERT_TRUE(advanceUntil(
            [&] { return controller->ocppControllerState() == OcppController::CS_RUNNING; }, 10))
            << output();
    }

    Rindael& link() { return *controller->ocppCSConnection; }
    bool quiet() { return clock.quiet(); }
    bool waitReal(const std::function<bool()>& done, double seconds = 10.0) {
        return clock.waitReal(done, seconds);
    }
    bool advanceUntil(const std::function<bool()>& done, double limit) {
        return clock.advanceUntil(done, limit);
    }
    void advance(double seconds) { clock.advance(seconds); }

    // The central system's calls of one method, in order.
    std::vector<nlohmann::json> calls(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& e : cs->events("call"))
            if (e["method"] == method) out.push_back(e["params"]);
        return out;
    }
    // The StatusNotifications of one connector, as (status, errorCode).
    std::vector<std::pair<std::string, std::string>> statusesOf(int connectorId) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& s : calls("StatusNotification"))
            if (s["connectorId"] == connectorId)
                out.emplace_back(s["status"].get<std::string>(), s["errorCode"].get<std::string>());
        return out;
    }
    std::string output() {
        std::string out = cs ? cs->process().output() : std::string();
        for (const auto& l : lines->lines) out += l + "\n";
        return out;
    }

    // Runs the controller's shutdown to its end (bounded by `limit` virtual seconds).
    bool shutdown(double limit) {
        bool done = false;
        boost::asio::co_spawn(
            loop.executor(),
            [this, &done]() -> boost::asio::awaitable<void> {
                co_await controller->_executeShutdown();
                done = true;
            },
            boost::asio::detached);
        return advanceUntil([&] { return done; }, limit);
    }

    std::filesystem::path dir;
    ChargerDirRemoval removal;
    framework::Paths::ScopedRoot root;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "AUXILIARY"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    framework::StatisticsSerializer statistics{dir / "statistics.json"};
    framework::Environment env;
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    cpctest::EventLog events;
    std::vector<sim::SimPlug> simPlugs;
    // Seconds between the simulated plugs' values (energy reaches the charge point controller
    // with them); 0: only when asked.
    double publishInterval = 0;
    // What the charge point controller gets besides the display (signing meters, say).
    cpc::AmbrelComponents components;
    // The link's frames in the log (output()), in the order the charger writes them.
    bool logFrames = false;
    unsigned short port = 0;
    std::unique_ptr<NodePeer> cs;
    std::unique_ptr<PeerOutputWatch> csWatch;  // reads what cs prints as it arrives
    std::unique_ptr<sim::SimPlugController> sim;
    std::shared_ptr<OcppController> controller;
    std::shared_ptr<cpctest::RecordingDisplay> display;
    std::shared_ptr<cpc::Ambrel> ambrel;
    LinkClock clock{loop, [this]() -> Rindael* {
                        return controller ? controller->ocppCSConnection.get() : nullptr;
                    }};
};

}  // namespace ocpp::testing
