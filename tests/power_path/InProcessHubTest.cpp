// The in-process hub link: order of one client's messages, responses, link events, copies.

#include "sim/hublink/InProcessHub.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "net/DravonSendError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

TEST(InProcessHub, OneClientsMessagesAreHandledInOrderAndAnswered) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // Held by pointer so that the hub can be destroyed before the loop at the end of the test.
    auto hubPtr = std::make_unique<sim::InProcessHub>(loop);
    auto& hub = *hubPtr;
    std::vector<std::string> events;
    hub.addClientConnectedCallback([&](std::string id) -> boost::asio::awaitable<void> {
        events.push_back("connected " + id);
        co_return;
    });
    hub.addConnectionLostCallback([&](std::string id) -> boost::asio::awaitable<void> {
        events.push_back("lost " + id);
        co_return;
    });
    hub.addProtocolCallback(
        [&](Json msg, std::string type, std::string id) -> boost::asio::awaitable<std::optional<net::DravonMessage>> {
            // The first message takes longer: the second must still come after it.
            if (msg.value("n", 0) == 1) co_await loop.sleep(1.0);
            events.push_back(type + " " + std::to_string(msg.value("n", 0)) + " from " + id);
            // Built with false as its last value, yet the client is expected to see it as a
            // response; the link marks it so.
            if (type == "Ask") co_return net::DravonMessage{"Answer", {{"n", msg.value("n", 0)}}, false};
            co_return std::nullopt;
        },
        {"BootNotification", "Ask", "Tell"});

    std::vector<std::string> received;
    bool lost = false;
    auto client = hub.makeClient(
        "C1", {.connectionLossHandler = [&] { lost = true; },
               .onMessageCallback = [&](std::string type, Json payload, bool response) -> boost::asio::awaitable<void> {
                   received.push_back(type + " " + payload.dump() + (response ? " response" : ""));
                   co_return;
               }});
    auto flow = [&]() -> boost::asio::awaitable<void> {
        EXPECT_FALSE(hub.isClientConnected("C1"));
        auto start = client->startConnection(net::DravonMessage{"BootNotification", {{"n", 0}}, false});
        EXPECT_TRUE(co_await std::move(start));
        Json payload = {{"n", 1}};
        auto first = client->sendMessage("Ask", payload);
        co_await std::move(first);
        // The handler is still to answer with n. Had the link shared the payload, 99 could appear
        // in the event or in the answer.
        payload["n"] = 99;  // the hub got a copy
        auto second = client->sendMessage("Tell", {{"n", 2}});
        co_await std::move(second);
        auto push = hub.sendMessage("C1", "Push", {{"x", 1}});
        co_await std::move(push);
    };
    // The coroutine reaches the captured locals through the lambda object, so flow must stay alive
    // until the task is done.
    auto task = framework::Task::create(loop, flow());
    ASSERT_TRUE(loop.runUntil([&] { return events.size() == 4; }, 5.0));
    EXPECT_THAT(events, ElementsAre("connected C1", "BootNotification 0 from C1", "Ask 1 from C1", "Tell 2 from C1"));
    // The push overtakes the answer because the handler of Ask sleeps for 1 s. This also shows
    // that awaiting sendMessage() does not wait for the message to be handled.
    EXPECT_THAT(received, ElementsAre("Push {\"x\":1}", "Answer {\"n\":1} response"));
    EXPECT_TRUE(hub.isClientConnected("C1"));
    EXPECT_EQ(hub.getClientHost("C1"), "127.0.0.1");

    hub.dropClient("C1");
    // Both ends must learn of the drop: the client through its loss handler, the hub through its
    // callback, which adds the fifth event.
    ASSERT_TRUE(loop.runUntil([&] { return lost && events.size() == 5; }, 5.0));
    EXPECT_EQ(events.back(), "lost C1");
    EXPECT_FALSE(client->isConnected());
    bool refused = false;
    auto send = [&]() -> boost::asio::awaitable<void> {
        try {
            auto op = hub.sendMessage("C1", "Push", Json::object());
            co_await std::move(op);
        } catch (const net::DravonSendError&) {
            // Sending to a client that is gone must throw, not drop the message silently.
            refused = true;
        }
    };
    auto sendTask = framework::Task::create(loop, send());
    loop.runUntil([&] { return sendTask->done(); }, 1.0);
    EXPECT_TRUE(refused);
    // The client goes before its hub, and the loop runs once more so that work left by either can
    // finish while the captured locals still exist.
    client.reset();
    hubPtr.reset();
    loop.runReady();
}

}  // namespace
