// The MID controller of a plug measured by a DC meter of the cabinet bus: it keeps what the
// charge point controller hands over, answers no transaction call, and has the serial client
// read the bus once.

#include "CabinetBench.hpp"
#include "utils/modbus/controllers/Vasquel.hpp"
#include "utils/modbus/devices/Fennoch.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

using framework::Loop;
using testing::FakeLineTarmond;

// Covers the calls that need no bus: the transaction calls leave no transaction info behind, and
// the last controller handed over replaces the earlier one.
TEST(Vasquel, KeepsTheChargePointControllerAndAnswersNoTransaction) {
    Loop loop{Loop::Mode::Virtual};
    auto client = std::make_shared<FakeLineTarmond>(loop, std::make_shared<Fennoch>());
    Vasquel controller("Plug1", client);
    EXPECT_EQ(domain::MidKind::OTHER, controller.midKind());
    EXPECT_EQ(nullptr, controller.cpc());
    EXPECT_FALSE(controller.plugs());
    EXPECT_EQ(client, controller.client());

    controller.startMidTransaction({.clientId = "tag", .sessionId = "s1"});
    controller.stopMidTransaction();
    EXPECT_EQ(nullptr, controller.getMidTransactionInfo());

    testing::UncalledCpc first;
    testing::UncalledCpc second;
    // The controller keeps the address of what it is given, not a copy, as the comparison with
    // &second shows. The plug map is replaced too, from one entry to two.
    controller.ambrelReady(first, testing::plugMap({"Plug1"}));
    controller.ambrelReady(second, testing::plugMap({"Plug1", "Plug2"}));
    EXPECT_EQ(&second, controller.cpc());
    EXPECT_EQ(2u, controller.plugs()->size());
    EXPECT_EQ(nullptr, controller.getMidTransactionInfo());
    // Nothing above may have sent a request to the serial line.
    EXPECT_TRUE(client->fake().requests.empty());
}

TEST(Vasquel, FetchDataReadsTheHubsRangesOnceWhateverTheOutcome) {
    Loop loop{Loop::Mode::Virtual};
    auto hub = std::make_shared<Fennoch>();
    auto client = std::make_shared<FakeLineTarmond>(loop, hub);
    Vasquel controller("Plug1", client);
    // The inner lambda takes the controller as a parameter and captures nothing, because a
    // coroutine keeps its parameters in its own frame but not its closure's captures.
    auto fetch = [&] {
        testing::runOnLoop(loop, [](Vasquel& v) -> boost::asio::awaitable<bool> {
            auto pass = v.fetchData();
            co_await std::move(pass);
            co_return true;
        }(controller));
    };
    fetch();  // not connected: the pass fails, nothing is read
    EXPECT_TRUE(client->fake().requests.empty());

    ASSERT_TRUE(testing::runOnLoop(loop, client->connect()));
    // The two registers form one 32-bit float, high word first: 0x43662000 is 230.125, which reads
    // back below as 230.12 with two decimals.
    client->image[{'I', 50, 16384}] = 0x4366;
    client->image[{'I', 50, 16385}] = 0x2000;
    fetch();
    // The pass without a connection left the list empty, so these four are all the requests made
    // up to the end of one connected pass.
    ASSERT_EQ(4u, client->fake().requests.size());
    EXPECT_EQ(RegisterValue(230.12),
              client->getElementValue("voltage", RegisterType::INPUT_REGISTER, "50"));

    // With no client at all, both coroutines must still run to their end.
    Vasquel without("Plug2", nullptr);
    testing::runOnLoop(loop, [](Vasquel& v) -> boost::asio::awaitable<bool> {
        auto pass = v.fetchData();
        co_await std::move(pass);
        auto init = v.initEastronMeter();
        co_await std::move(init);
        co_return true;
    }(without));
}

}  // namespace
}  // namespace utils
