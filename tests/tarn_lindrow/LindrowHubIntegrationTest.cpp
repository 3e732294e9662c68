// The power profile manager on the real hub WebSocket server with scripted Python clients for
// the plugs, the power stack and the switch matrix of an all-in-one charger.

#include "domain/hub/PowerLimiter.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/messaging/Router.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/DravonWireFormat.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"

#include "net_ws/PeerProcess.hpp"
#include "tarn_dravon/HorbelHarness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

namespace {

using net::test::hubClientCommand;
using net::test::PeerProcess;
using net::test::pumpUntil;
using tarn::test::bootNotification;
using tarn::test::Json;

// The payloads of the messages of `type` the peer received.
std::vector<Json> received(const PeerProcess& peer, const std::string& type) {
    std::vector<Json> out;
    for (const auto& line : peer.lines()) {
        // The hub writes unbounded ranges as 1e999, which plain nlohmann refuses.
        const Json message = net::DravonWireFormat::parseValue(line);
        if (!message.is_discarded() && message.contains("messageType") &&
            message.at("messageType") == type)
            out.push_back(message.at("payload"));
    }
    return out;
}

std::string line(const std::string& type, const Json& payload) {
    return Json{{"messageType", type}, {"payload", payload}, {"isResponse", false}}.dump();
}

TEST(TarnLindrowHub, ProfileRoadWithScriptedClients) {
    tarn::test::HubLogCapture log;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("lindrow-hub-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    auto config = std::make_unique<framework::Config>(
        loop, framework::Role::CHARGEBOX, dir / "chargebox.json",
        framework::ConfigOptions{
            .writeDelay = 1.0, .retryDelay = 10.0, .schema = framework::ConfigSchema::empty()});
    const Json values = tarn::test::HorbelHarness::allInOneConfig();
    for (auto it = values.begin(); it != values.end(); ++it) config->setValue(it.key(), *it);
    net::DravonWebsocketServer server(loop, {.host = "127.0.0.1", .port = 0});
    init::Belcove initInfo{init::MainBoardType::BASE, 1};
    auto horbel = std::make_unique<tarn::Horbel>(loop, server, initInfo, *config);
    domain::PowerLimiter limiter{100000.0};
    framework::Router router{loop};
    auto lindrow = std::make_unique<tarn::Lindrow>(loop, *horbel, limiter, server, router, 3);
    server.start();

    auto start = [&](const std::string& id, const std::string& role,
                     const tarn::test::Capabilities& caps) {
        return std::make_unique<PeerProcess>(
            hubClientCommand(server.port(), id, bootNotification(id, role, caps).dump()));
    };
    auto stack = start("1234-PS0", "POWER_STACK",
                       {{"1234-PS0-PowerUnit0", tarn::test::unitCapability("1234-PS0-PowerUnit0")},
                        {"1234-PS0-PowerUnit1", tarn::test::unitCapability("1234-PS0-PowerUnit1")}});
    auto matrix = start("1234-SC0", "SWITCH_CONTROL",
                        {{"1234-SC0-DCOut0",
                          tarn::test::outputCapability("1234-SC0-DCOut0", {"1234-SC0-DCOut1"})},
                         {"1234-SC0-DCOut1",
                          tarn::test::outputCapability("1234-SC0-DCOut1", {"1234-SC0-DCOut0"})}});
    auto plugs = start("1234", "CONSUMER",
                       {{"1234-Plug0", tarn::test::plugCapability("1234-Plug0")},
                        {"1234-Plug1", tarn::test::plugCapability("1234-Plug1")}});
    const std::vector<PeerProcess*> peers{stack.get(), matrix.get(), plugs.get()};
    ASSERT_TRUE(pumpUntil(loop, [&] { return horbel->isServiceReady("1234-Plug0"); }, 20.0, peers));

    // A plug names a consumer of another client: refused at once.
    plugs->send(line("PowerProfileRequest", {{"consumerId", "9999-Plug0"},
                                             {"action", "CREATE"},
                                             {"requestCurrentRange", {0.0, 100.0}},
                                             {"requestPowerRange", {0.0, 20000.0}},
                                             {"requestVoltageRange", {200.0, 500.0}}}));
    ASSERT_TRUE(pumpUntil(loop, [&] { return !received(*plugs, "PowerProfileResponse").empty(); },
                          20.0, peers));
    EXPECT_EQ(received(*plugs, "PowerProfileResponse")[0].at("state"), "REQUEST_INVALID");

    // CREATE: answered with the profile id; the stack gets CREATE.
    plugs->send(line("PowerProfileRequest", {{"consumerId", "1234-Plug0"},
                                             {"action", "CREATE"},
                                             {"requestCurrentRange", {0.0, 100.0}},
                                             {"requestPowerRange", {0.0, 20000.0}},
                                             {"requestVoltageRange", {200.0, 500.0}}}));
    ASSERT_TRUE(pumpUntil(loop, [&] {
        return received(*plugs, "PowerProfileResponse").size() >= 2 &&
               !received(*stack, "PowerProfileSourceRequest").empty();
    }, 20.0, peers));
    const Json created = received(*plugs, "PowerProfileResponse")[1];
    EXPECT_EQ(created.at("state"), "OK");
    const std::string id = created.at("profileId").get<std::string>();
    EXPECT_EQ(received(*stack, "PowerProfileSourceRequest")[0].at("profileAction"), "CREATE");

    // A forged stack answer from the plug's client changes nothing; the stack's own one asks
    // the switch matrix to close the output.
    const Json synchronised{{"profileId", id},
                            {"profileState", "OK"},
                            {"synchronizedUnits", {"1234-PS0-PowerUnit0"}}};
    plugs->send(line("PowerProfileSourceResponse", synchronised));
    ASSERT_TRUE(pumpUntil(loop, [&] { return !log.containing("was not asked for this profile").empty(); },
                          20.0, peers));
    EXPECT_TRUE(received(*matrix, "PowerProfileSwitchRequest").empty());
    stack->send(line("PowerProfileSourceResponse", synchronised));
    ASSERT_TRUE(pumpUntil(loop, [&] { return !received(*matrix, "PowerProfileSwitchRequest").empty(); },
                          20.0, peers));
    const Json switching = received(*matrix, "PowerProfileSwitchRequest")[0];
    EXPECT_EQ(switching.at("profileAction"), "CREATE");
    EXPECT_EQ(switching.at("assignedDCOuts"), (Json{{"1234-SC0-DCOut0", nullptr}}));

    // The matrix closes the output and the stack delivers: ACTIVE, the consumer hears the
    // present ranges and the stack its present unit.
    matrix->send(line("PowerProfileSwitchResponse", {{"profileId", id},
                                                     {"profileState", "OK"},
                                                     {"presentDCOuts", {{"1234-SC0-DCOut0", nullptr}}}}));
    stack->send(line("PowerProfileSourceResponse",
                     {{"profileId", id},
                      {"profileState", "OK"},
                      {"synchronizedUnits", {"1234-PS0-PowerUnit0"}},
                      {"presentPowerRanges", {{"1234-PS0-PowerUnit0", {0.0, 30000.0}}}},
                      {"presentCurrentRanges", {{"1234-PS0-PowerUnit0", {0.0, 200.0}}}},
                      {"presentVoltageRange", {150.0, 920.0}}}));
    auto status = [&] {
        const auto it = lindrow->powerProfiles().find("1234-Plug0");
        return it == lindrow->powerProfiles().end() || !it->second
                   ? std::optional<tarn::ProfileStatus>{}
                   : std::optional<tarn::ProfileStatus>{it->second->profileStatus};
    };
    auto heard = [&] {
        for (const auto& r : received(*plugs, "PowerProfileResponse"))
            if (r.contains("presentPowerRange") && r.at("presentPowerRange") == Json::array({0.0, 30000.0}))
                return true;
        return false;
    };
    auto stackUpdated = [&] {
        for (const auto& r : received(*stack, "PowerProfileSourceRequest"))
            if (r.at("profileAction") == "UPDATE" && r.at("presentUnits") == Json::array({"1234-PS0-PowerUnit0"}))
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(loop, [&] { return status() == tarn::ProfileStatus::ACTIVE && heard() && stackUpdated(); },
                          20.0, peers))
        << "status " << (status() ? static_cast<int>(*status()) : -1);
    // TERMINATE: answered at once; the stack ramps down, the matrix opens, the entry empties.
    const std::size_t answered = received(*plugs, "PowerProfileResponse").size();
    plugs->send(line("PowerProfileRequest", {{"consumerId", "1234-Plug0"},
                                             {"action", "TERMINATE"},
                                             {"requestCurrentRange", {0.0, 0.0}},
                                             {"requestPowerRange", {0.0, 0.0}},
                                             {"requestVoltageRange", {200.0, 500.0}}}));
    auto stackTold = [&] {
        const auto requests = received(*stack, "PowerProfileSourceRequest");
        return !requests.empty() && requests.back().at("profileAction") == "TERMINATE";
    };
    ASSERT_TRUE(pumpUntil(loop, [&] {
        return received(*plugs, "PowerProfileResponse").size() > answered && stackTold();
    }, 20.0, peers));
    const Json ended = received(*plugs, "PowerProfileResponse")[answered];
    EXPECT_EQ(ended.at("state"), "OK");
    EXPECT_EQ(ended.at("profileId"), id);
    stack->send(line("PowerProfileSourceResponse", {{"profileId", id}, {"profileState", "OK"}}));
    auto matrixTold = [&] {
        const auto requests = received(*matrix, "PowerProfileSwitchRequest");
        return requests.size() > 1 && requests.back().at("profileAction") == "TERMINATE";
    };
    ASSERT_TRUE(pumpUntil(loop, matrixTold, 20.0, peers));
    EXPECT_EQ(received(*matrix, "PowerProfileSwitchRequest").back().at("assignedDCOuts"), Json::object());
    matrix->send(line("PowerProfileSwitchResponse", {{"profileId", id}, {"profileState", "OK"}}));
    ASSERT_TRUE(pumpUntil(loop, [&] {
        const auto it = lindrow->powerProfiles().find("1234-Plug0");
        return it != lindrow->powerProfiles().end() && !it->second;
    }, 20.0, peers));
    EXPECT_FALSE(log.containing("Successfully cleared the power profile. All resources were freed.").empty());

    server.stop();
    lindrow.reset();
    horbel.reset();
    config.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
