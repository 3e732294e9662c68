// A reservation on the whole dev charger toward a strict central system: a vehicle plugged into
// the reserved connector waits there and starts nothing; the reservation's card then starts the
// transaction, which carries the reservation.

#include "system/CentralSystemTest.hpp"

#include <ctime>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

const std::string CARD = "0A5E5001";

// This machine's wall clock `seconds` from now, as OCPP writes a date.
std::string isoIn(int seconds) {
    const std::time_t at = std::time(nullptr) + seconds;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

class Reservation : public system_tests::CentralSystemTest {
  protected:
    Reservation() : CentralSystemTest("reservation", {{"firstTransactionId", 812}}) {}
};

TEST_F(Reservation, APluggedInVehicleWaitsForTheReservationsCard) {
    start();
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    const auto reserved = centralSystemCalls(
        "ReserveNow", {{"connectorId", 1}, {"expiryDate", isoIn(3600)}, {"idTag", CARD}, {"reservationId", 7}});
    ASSERT_FALSE(reserved.is_null()) << output();
    EXPECT_EQ(reserved.value("status", ""), "Accepted") << reserved.dump();
    ASSERT_TRUE(waitFor([&] { return !statuses(1).empty() && statuses(1).back() == "Reserved"; }, 30s)) << output();

    const auto plugIn = charger_.ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    EXPECT_NE(plugIn.output.find(": S_RESERVED"), std::string::npos) << plugIn.output;
    // A status asked for after the plug-in: still Reserved, and no transaction has started.
    const std::size_t before = statuses(1).size();
    const auto trigger =
        centralSystemCalls("TriggerMessage", {{"requestedMessage", "StatusNotification"}, {"connectorId", 1}});
    EXPECT_EQ(trigger.value("status", ""), "Accepted") << trigger.dump();
    ASSERT_TRUE(waitFor([&] { return statuses(1).size() > before; }, 30s)) << output();
    EXPECT_EQ(statuses(1).back(), "Reserved") << ::testing::PrintToString(statuses(1));
    EXPECT_TRUE(calls("StartTransaction").empty()) << output();

    const double cardAt = system_tests::wallMs();
    const auto card = charger_.ctl({"card", "0", CARD});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    ASSERT_TRUE(waitForCalls("StartTransaction", 1, 60s)) << output();
    const auto started = calls("StartTransaction");
    ASSERT_EQ(started.size(), 1u) << output();
    EXPECT_EQ(started[0].value("idTag", ""), CARD) << started[0].dump();
    EXPECT_EQ(started[0].value("reservationId", 0), 7) << started[0].dump();
    EXPECT_EQ(started[0].value("connectorId", 0), 1) << started[0].dump();
    EXPECT_GT(system_tests::timeOfCall(cs_, "StartTransaction"), cardAt);
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

}  // namespace
