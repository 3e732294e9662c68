// The switch-matrix stand-in answers each switch request, after its delay, with the outputs of
// the request it hosts; none on TERMINATE.

#include "sim/switchmatrix/SimSwitchMatrix.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "tarn/data/PowerProfileSwitchRequest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Keeps each message the matrix sends in `sent` and reports success, so the test can read the
// answers without a socket.
struct FakeClient : net::DravonWebsocketClientInterface {
    bool isConnected() const override { return true; }
    boost::asio::awaitable<bool> startConnection(net::DravonMessage) override { co_return true; }
    // Finishes without suspending, so a wait seen before an answer comes from the matrix and not
    // from the client.
    boost::asio::awaitable<bool> sendMessage(std::string type, Json payload) override {
        sent.push_back({std::move(type), std::move(payload)});
        co_return true;
    }
    std::vector<std::pair<std::string, Json>> sent;
};

// Turns the awaitable of onMessage into a plain void coroutine that a Task can run. The payload is
// taken by value and so lives in the coroutine frame until the task ends; the matrix is only
// referenced and has to outlive the task.
boost::asio::awaitable<void> receive(sim::SimSwitchMatrix& matrix, Json payload) {
    auto op = matrix.onMessage("PowerProfileSwitchRequest", std::move(payload), false);
    co_await std::move(op);
}

TEST(SimSwitchMatrix, AnswersWithItsOwnOutputsAfterItsDelay) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    FakeClient client;
    sim::SimSwitchMatrix matrix(
        loop, client, "1234-SC0",
        {tarn::SwitchOutputData{.serviceId = "1234-SC0-DCOut0", .routableSwitchOutputs = {"1234-SC0-DCOut1"}},
         tarn::SwitchOutputData{.serviceId = "1234-SC0-DCOut1"}},
        2.0);
    const auto boot = matrix.bootNotification();
    EXPECT_EQ(boot.clientId, "1234-SC0");
    EXPECT_EQ(boot.capabilityData.size(), 2u);

    tarn::PowerProfileSwitchRequest request{.profileId = "p1",
                                            .profileAction = tarn::PowerProfileAction::CREATE};
    // A key is an output and its value the output it goes on to; nullopt ends the route. The 9999
    // entry belongs to another device and is there to be left out of the answer.
    request.assignedDCOuts.insert_or_assign("1234-SC0-DCOut1", "1234-SC0-DCOut0");
    request.assignedDCOuts.insert_or_assign("9999-SC0-DCOut3", std::nullopt);
    request.assignedDCOuts.insert_or_assign("1234-SC0-DCOut0", std::nullopt);
    auto task = framework::Task::create(loop, receive(matrix, framework::toFieldMap(request)));
    // The delay is 2.0 s: at 1.9 s nothing may be sent yet, and the next step to 2.1 s has to
    // bring exactly one answer.
    loop.advance(1.9);
    EXPECT_TRUE(client.sent.empty());
    loop.advance(0.2);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].first, "PowerProfileSwitchResponse");
    // ordered_json compares objects with their key order, so DCOut1 has to come before DCOut0, as
    // it was inserted into the request.
    EXPECT_EQ(client.sent[0].second.at("presentDCOuts"),
              (Json{{"1234-SC0-DCOut1", "1234-SC0-DCOut0"}, {"1234-SC0-DCOut0", nullptr}}));
    EXPECT_EQ(client.sent[0].second.at("profileState"), "OK");
    // Of the two hosted outputs only DCOut1 goes on to another one; DCOut0 maps to null and does
    // not count as closed.
    EXPECT_EQ(matrix.closedOutputs().size(), 1u);

    // The same request is sent again with its assignments still filled in, so the empty answer can
    // only come from the action.
    request.profileAction = tarn::PowerProfileAction::TERMINATE;
    matrix.setAnswerDelay(0.0);
    task = framework::Task::create(loop, receive(matrix, framework::toFieldMap(request)));
    loop.advance(0.1);
    ASSERT_EQ(client.sent.size(), 2u);
    // Json::object() is needed here: a default Json is null and would not equal an empty object.
    EXPECT_EQ(client.sent[1].second.at("presentDCOuts"), Json::object());
    EXPECT_TRUE(matrix.closedOutputs().empty());
}

// A cabinet's matrix: its outputs hand over to a dispenser's inlet, so the line of the output
// next to the other device feeds the line towards it, and a merged output joins that line too.
TEST(SimSwitchMatrix, ARouteGoingOnAtAnotherDevicesOutputFeedsTheLineTowardsIt) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    FakeClient client;
    sim::SimSwitchMatrix matrix(
        loop, client, "1234-SC0",
        {tarn::SwitchOutputData{.serviceId = "1234-SC0-DCOut0", .routableSwitchOutputs = {"1234-SC0-DCOut1"}},
         tarn::SwitchOutputData{.serviceId = "1234-SC0-DCOut1", .routableSwitchOutputs = {"1234-SC0-DCOut0"}}});
    sim::SimDcLine unit0, unit1, towards0, towards1;
    // The lambdas hand out pointers to the local lines, which therefore have to live as long as
    // the matrix switches. An output of another device, such as 5678-SC0-DCOut0, has no line here
    // and yields nullptr.
    matrix.setDcWiring({.outputLine = [&](const std::string& out) -> sim::SimDcLine* {
                            return out == "1234-SC0-DCOut0" ? &unit0 : out == "1234-SC0-DCOut1" ? &unit1 : nullptr;
                        },
                        .consumerLine = [&](const std::string& out) -> sim::SimDcLine* {
                            return out == "1234-SC0-DCOut0" ? &towards0 : out == "1234-SC0-DCOut1" ? &towards1 : nullptr;
                        }});
    tarn::PowerProfileSwitchRequest request{.profileId = "p1", .profileAction = tarn::PowerProfileAction::CREATE};
    // The route is the chain 1234 DCOut1 to 1234 DCOut0 to 5678 DCOut0, where it ends.
    request.assignedDCOuts.insert_or_assign("1234-SC0-DCOut1", "1234-SC0-DCOut0");
    request.assignedDCOuts.insert_or_assign("1234-SC0-DCOut0", "5678-SC0-DCOut0");
    request.assignedDCOuts.insert_or_assign("5678-SC0-DCOut0", std::nullopt);
    auto task = framework::Task::create(loop, receive(matrix, framework::toFieldMap(request)));
    loop.advance(0.1);
    EXPECT_EQ(unit0.joinedTo(), &towards0);
    // DCOut1 has a consumer line of its own, towards1, but its route leaves through DCOut0, so its
    // unit has to end on towards0 as well.
    EXPECT_EQ(unit1.joinedTo(), &towards0);
    ASSERT_EQ(client.sent.size(), 1u);
    // 5678-SC0-DCOut0 is dropped as a key, since this matrix does not host it, but stays as the
    // value of DCOut0, which is hosted here.
    EXPECT_EQ(client.sent[0].second.at("presentDCOuts"),
              (Json{{"1234-SC0-DCOut1", "1234-SC0-DCOut0"}, {"1234-SC0-DCOut0", "5678-SC0-DCOut0"}}));

    request.profileAction = tarn::PowerProfileAction::TERMINATE;
    task = framework::Task::create(loop, receive(matrix, framework::toFieldMap(request)));
    loop.advance(0.1);
    // TERMINATE has to undo both joins, including that of the merged output.
    EXPECT_EQ(unit0.joinedTo(), nullptr);
    EXPECT_EQ(unit1.joinedTo(), nullptr);
}

}  // namespace
