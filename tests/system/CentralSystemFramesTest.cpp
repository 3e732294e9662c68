// Frames a central system may send that no schema admits, against the whole dev charger: the
// real launcher on the dev seed toward a central system of our own that sends them as they are.

#include "system/CentralSystemTest.hpp"

#include "support/NestedJson.hpp"

#include <signal.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

class CentralSystemFrames : public system_tests::CentralSystemTest {
  protected:
    CentralSystemFrames() : CentralSystemTest("frames", {{"reportMessages", true}}) {}

    // Whether the charger has sent a text that contains every one of `parts`.
    bool chargerSent(std::initializer_list<std::string_view> parts) {
        for (const auto& e : cs_.events("message")) {
            const std::string text = e.value("message", "");
            if (std::all_of(parts.begin(), parts.end(), [&](std::string_view part) {
                    return text.find(part) != std::string::npos;
                }))
                return true;
        }
        return false;
    }
};

// A DataTransfer whose data is nested 200,000 deep (about 400 KB, under the frame limit) is
// refused with FormationViolation, and the charger goes on: the process that holds the link is
// the one that ran before, and it answers the next call.
TEST_F(CentralSystemFrames, ACallNestedFarTooDeepIsRefusedAndTheChargerGoesOn) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    const auto auxiliary = charger_.childPid("auxiliary");
    ASSERT_TRUE(auxiliary) << output();
    cs_.command({{"cmd", "send"},
                 {"text", R"([2,"deep-1","DataTransfer",{"vendorId":"v","data":)" +
                              testsupport::nestedJson(200000) + "}]"}});
    ASSERT_TRUE(waitFor(
        [&] {
            return chargerSent({R"("deep-1")", R"("FormationViolation")"});
        },
        30s))
        << output();
    EXPECT_FALSE(centralSystemCalls("DataTransfer", {{"vendorId", "v"}}).is_null()) << output();
    EXPECT_EQ(charger_.childPid("auxiliary"), auxiliary) << output();
    EXPECT_EQ(::kill(*auxiliary, 0), 0) << output();
    EXPECT_FALSE(charger_.waitExit(0ms)) << output();
}

}  // namespace
