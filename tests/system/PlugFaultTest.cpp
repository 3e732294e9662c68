// A fault driven at a plug of the whole dev charger through charger-ctl reaches a strict central
// system as the catalogue's error code and text; the input's end brings the connector back with
// NoError.

#include "system/CentralSystemTest.hpp"

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

class PlugFault : public system_tests::CentralSystemTest {
  protected:
    PlugFault() : CentralSystemTest("plugfault") {}

    // The last StatusNotification for connector 1; null before the first.
    nlohmann::json lastOfConnector1() {
        nlohmann::json last;
        for (const auto& status : calls("StatusNotification"))
            if (status["connectorId"] == 1) last = status;
        return last;
    }
    bool connector1Becomes(const std::string& status, const std::string& errorCode) {
        return waitFor([&] {
            const auto last = lastOfConnector1();
            return !last.is_null() && last.value("status", "") == status &&
                   last.value("errorCode", "") == errorCode;
        }, 30s);
    }
};

TEST_F(PlugFault, AnIsolationFaultAtPlug0ReachesTheCentralSystemAsGroundFailure) {
    start();
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));

    const auto on = charger_.ctl({"input", "Plug0", "isolation", "on"});
    ASSERT_EQ(on.exitCode, 0) << on.output;
    EXPECT_NE(on.output.find("input isolation on at Plug0"), std::string::npos) << on.output;
    ASSERT_TRUE(connector1Becomes("Faulted", "GroundFailure")) << output();
    EXPECT_EQ(lastOfConnector1().value("info", ""), "Insulation fault") << lastOfConnector1().dump();

    const auto off = charger_.ctl({"input", "Plug0", "isolation", "off"});
    ASSERT_EQ(off.exitCode, 0) << off.output;
    ASSERT_TRUE(connector1Becomes("Available", "NoError")) << output();

    const auto unknown = charger_.ctl({"input", "Plug9", "isolation", "on"});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.output;
    EXPECT_NE(unknown.output.find("no plug Plug9"), std::string::npos) << unknown.output;
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

}  // namespace
