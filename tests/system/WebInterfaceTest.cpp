// The service web interface of the whole dev charger on ports of its own (as a second clone's):
// the display pages frame the display's own screen page, and the virtual PLC's control pilot
// reaches the simulated plugs of the control process.

#include "system/DevCharger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

const std::string PASSWORD = "web-test-secret";

// The port of the first frame's source ("http:\\127.0.0.1:8181"); 0 without a frame.
int framePort(const std::string& page) {
    const auto src = page.find("<iframe id=\"iframe-hmi-");
    if (src == std::string::npos) return 0;
    const auto at = page.find("src=\"http:\\\\", src);
    const auto colon = at == std::string::npos ? at : page.find(':', at + 12);
    return colon == std::string::npos ? 0 : std::atoi(page.c_str() + colon + 1);
}

// The feature flag for the processes the test starts, while it lives.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() { ::unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
};

}  // namespace

TEST(WebInterface, TheDisplayPagesFrameTheScreenPageOnTheDisplaysOwnPort) {
    DevCharger charger("display");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    const int own = charger.port("Dispenser/UI/DisplayPagePort");
    for (const char* path : {"/hmi/0", "/debug/hmi"}) {
        SCOPED_TRACE(path);
        const auto page = charger.web(path, {"-u", "vorn:" + PASSWORD});
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(framePort(page.body), own) << page.body;
    }
    // What the frame shows: the display's screen page.
    const auto screen = system_tests::runProgram({"/usr/bin/curl", "-s", "--max-time", "20", "-o",
                                                  "/dev/null", "-w", "%{http_code}",
                                                  "http://127.0.0.1:" + std::to_string(own) + "/"});
    EXPECT_EQ(screen.output, "200");
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

TEST(WebInterface, TheVirtualPilotPlugsTheSimulatedVehicleInAndOut) {
    ScopedEnvironment plc("FEATURE_VIRTUAL_PLC", "1");
    DevCharger charger("pilot");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForStatus("Plug1: S_READY")) << charger.ctl({"status"}).output;
    const auto page = charger.web("/debug/hmi", {"-u", "vorn:" + PASSWORD});
    ASSERT_EQ(page.status, 200);
    ASSERT_NE(page.body.find("VIRTUAL PLC Plug1"), std::string::npos) << page.body;
    // The form the page's "Set CP State" posts.
    const auto setCpState = [&](const std::string& state) {
        return charger.web(
            "/debug/hmi", {"-u", "vorn:" + PASSWORD, "-d", "cpState=" + state + "&plugName=Plug1"});
    };
    EXPECT_EQ(setCpState("STATE_B").status, 303);
    EXPECT_TRUE(charger.waitForStatus("Plug1: S_CONTRACT_AUTH")) << charger.ctl({"status"}).output;
    EXPECT_TRUE(charger.waitForStatus("session")) << charger.ctl({"status"}).output;
    // The vehicle the pilot plugged in is the one charger-ctl sees; A lets it leave.
    const auto again = charger.ctl({"ev", "plug-in", "Plug1"});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("plugged in at Plug1 already"), std::string::npos) << again.output;
    EXPECT_EQ(setCpState("STATE_A").status, 303);
    EXPECT_TRUE(charger.waitForStatus("no sessions")) << charger.ctl({"status"}).output;
    EXPECT_TRUE(charger.waitForStatus("Plug1: S_READY")) << charger.ctl({"status"}).output;
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}
