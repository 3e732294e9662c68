// The power stack with the real hub client against a scripted Python hub server on 127.0.0.1.

#include "VelkarTestSupport.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net_ws/PeerProcess.hpp"

namespace {

using Json = nlohmann::ordered_json;

TEST(VelkarHubPeer, BootAfterSelfCheckThenRequestsAndAnswersOnTheWire) {
    // In real mode the time limits below are wall-clock seconds, because the peer is a separate
    // process that does not follow a simulated clock.
    framework::Loop loop{framework::Loop::Mode::Real};
    net::test::PeerProcess hub({"/usr/bin/python3",
                                std::string(CHARGER_SOURCE_DIR) + "/tests/peers/hub/stack_hub_server.py"});
    std::vector<Json> got;
    // Index of the first hub line not yet parsed. It lets poll() run often while each line enters
    // got once, in order of arrival.
    std::size_t seen = 0;
    auto poll = [&] {
        hub.poll();
        for (; seen < hub.lines().size(); ++seen) got.push_back(Json::parse(hub.lines()[seen]));
    };
    // Searches the whole history from the start, so it returns the earliest match. The result is a
    // copy, because got may reallocate when later lines are added.
    auto find = [&](auto pred) -> std::optional<Json> {
        poll();
        for (const auto& m : got)
            if (pred(m)) return m;
        return std::nullopt;
    };
    // The hub process reports its port in a JSON line. The client needs that number, so nothing
    // else can be built before it arrives.
    ASSERT_TRUE(loop.runUntil([&] { return find([](const Json& m) { return m.contains("port"); }).has_value(); }, 20.0));
    const auto port = find([](const Json& m) { return m.contains("port"); })->at("port").get<std::uint16_t>();

    // Client and stack need each other: the client's callbacks use the stack, and the stack takes
    // the client's address. The callbacks therefore capture this pointer by reference and see the
    // object assigned further down.
    std::unique_ptr<tarn::Velkar> stack;
    net::DravonWebsocketClient client(
        loop, "0042-PS0",
        {.serverIp = "127.0.0.1",
         .serverPort = port,
         .connectionLossHandler = [&] { stack->_onDravonConnectionLoss(); },
         .onMessageCallback = [&](std::string type, Json payload, bool isResponse) {
             return stack->_onDravonMessage(std::move(type), std::move(payload), isResponse);
         },
         .reconnectInterval = 0.2,
         .keepAliveInterval = 0});
    std::vector<std::shared_ptr<domain::PowerUnit>> units;
    for (const char* name : {"PowerUnit1", "PowerUnit2"})
        units.push_back(std::make_shared<sim::SimPowerUnit>(
            loop, sim::SimPowerUnitOptions{.name = name, .readyDelay = 0.2}));
    stack = std::make_unique<tarn::Velkar>(
        loop, tarn::Velkar::Args{.clientId = "0042-PS0", .hubClient = &client, .powerUnits = units});

    // Builds a predicate for one message type. The inner lambda copies t, since the parameter is
    // gone once the outer one returns. The port line has no messageType, reads as an empty string
    // and does not match.
    auto type = [](std::string t) { return [t](const Json& m) { return m.value("messageType", "") == t; }; };
    ASSERT_TRUE(loop.runUntil([&] { return find(type("BootNotification")).has_value(); }, 20.0));
    // The boot notification follows the self check: every unit has linked once by then.
    EXPECT_TRUE(stack->pusInSelfCheck().empty());
    const Json boot = *find(type("BootNotification"));
    EXPECT_EQ(boot["payload"]["clientId"], "0042-PS0");
    EXPECT_EQ(boot["payload"]["capabilityData"]["0042-PS0-PowerUnit1"]["serviceStatus"], "BOOT");
    // The self check uses profiles of its own. They must be gone before the CREATE, or the unit
    // could still be held by one of them.
    ASSERT_TRUE(loop.runUntil([&] { return stack->sulvanes().empty(); }, 20.0));

    auto send = [&](const std::string& t, const Json& payload) {
        hub.send(Json{{"messageType", t}, {"payload", payload}, {"isResponse", false}}.dump());
    };
    auto request = [](std::string action, std::vector<std::string> units, std::vector<std::string> present) {
        return framework::toFieldMap(tarn::PowerProfileSourceRequest{
            .profileId = "P1",
            .profileAction = tarn::EnumText<tarn::PowerProfileAction>(std::move(action)),
            .assignedUnits = std::move(units),
            .assignedSetPoint = {},
            .assignedGridPowerRange = {0.0, 50000.0},
            .assignedVoltageRange = {0.0, 500.0},
            .presentUnits = std::move(present)});
    };
    send("SetServiceState", {{"serviceId", "0042-PS0-PowerUnit1"}, {"status", "READY"}});
    send("PowerProfileSourceRequest", request("CREATE", {"0042-PS0-PowerUnit1"}, {}));
    // Rebuilds the list from the full history on each call, so an index such as before stays valid
    // as more answers arrive.
    auto responses = [&] {
        std::vector<Json> out;
        poll();
        for (const auto& m : got)
            if (m.value("messageType", "") == "PowerProfileSourceResponse") out.push_back(m["payload"]);
        return out;
    };
    ASSERT_TRUE(loop.runUntil([&] { return !responses().empty(); }, 20.0));
    EXPECT_EQ(responses()[0]["profileState"], "OK");
    EXPECT_EQ(responses()[0]["synchronizedUnits"], Json::array({"0042-PS0-PowerUnit1"}));
    EXPECT_EQ(stack->velkarUnits().at("0042-PS0-PowerUnit1")->serviceState(), tarn::ServiceState::READY);

    // Marks where the new answers begin. With one answer so far, before is 1, the UPDATE answer is
    // all[1], and the wait needs a size of at least 3 to include the TERMINATE answer.
    const std::size_t before = responses().size();
    send("PowerProfileSourceRequest",
         request("UPDATE", {"0042-PS0-PowerUnit1"}, {"0042-PS0-PowerUnit1"}));
    // Sent without waiting for the UPDATE answer, so the order of the two answers is really put to
    // the test.
    send("PowerProfileSourceRequest", request("TERMINATE", {}, {}));
    ASSERT_TRUE(loop.runUntil([&] { return stack->sulvanes().empty() && responses().size() > before + 1; }, 20.0));
    const auto all = responses();
    EXPECT_EQ(all[before]["profileState"], "OK") << "the UPDATE answer comes first";
    EXPECT_EQ(all[before]["presentPowerRanges"].size(), 1u);
    EXPECT_TRUE(all.back()["synchronizedUnits"].empty());
    // The stack holds a pointer to the client, which is declared later and so would be destroyed
    // first. Resetting here ends the stack while the client still exists.
    stack.reset();
}

}  // namespace
