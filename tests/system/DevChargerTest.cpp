// The whole dev charger, started by the real launcher on the dev seed, driven by charger-ctl.

#include "system/CentralSystemTest.hpp"
#include "system/DevCharger.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

// Reads the file anew at each call, so the tests call it after interrupt() has returned and the
// charger no longer runs. The ordered form keeps the keys in file order when a test writes the
// configuration back. A missing or empty file makes parse throw, which fails the test.
nlohmann::ordered_json storedConfig(const DevCharger& charger) {
    std::ifstream in(charger.root() / "data/config/chargebox.json");
    return nlohmann::ordered_json::parse(in);
}

}  // namespace

TEST(DevCharger, TheSeededChargerRunsBothPlugsTakesVehicleCommandsAndListensOnLoopbackOnly) {
    DevCharger charger("vehicle");
    charger.start();
    // Fatal, because each later step talks to a running charger.
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    ASSERT_TRUE(charger.waitForStatus("Plug1:")) << charger.ctl({"status"}).output;
    EXPECT_NE(charger.console().find("Configuration seeded from"), std::string::npos);

    auto plugIn = charger.ctl({"ev", "plug-in", "Plug0"});
    EXPECT_EQ(plugIn.exitCode, 0) << plugIn.output;
    EXPECT_TRUE(charger.waitForStatus("session")) << charger.ctl({"status"}).output;
    EXPECT_NE(charger.ctl({"status"}).output.find("at Plug0"), std::string::npos);

    // A plug the charger does not have is refused with exit code 1; a command that finds no
    // charger at all gives 3.
    auto unknown = charger.ctl({"ev", "plug-in", "Plug9"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.output.find("no plug Plug9 (plugs: Plug0, Plug1)"), std::string::npos) << unknown.output;

    const auto addresses = charger.listeningAddresses();
    // With an empty list the loop below would check nothing and still pass.
    EXPECT_FALSE(addresses.empty());
    for (const auto& a : addresses) EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << "listening on " << a;

    auto plugOut = charger.ctl({"ev", "plug-out", "Plug0"});
    EXPECT_EQ(plugOut.exitCode, 0) << plugOut.output;
    // interrupt() gives no value when the limit passes, and that is unequal to 0 as well, so this
    // fails on a hang as on a bad exit status.
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

TEST(DevCharger, TheSeedIsStoredOnTheFirstRunOnlyAndACentralSystemAtEveryStartThatNamesOne) {
    DevCharger charger("seed");
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    // The launcher must have ended before the stored file is read and then rewritten.
    ASSERT_EQ(charger.interrupt(), 0) << charger.console();
    auto config = storedConfig(charger);
    EXPECT_EQ(config["config"]["Device"]["Type"], "drevis&charge");
    EXPECT_EQ(config["config"]["OCPP"]["ConnectionParameters"]["CsAddress"],
              charger.ownPorts()["OCPP/ConnectionParameters/CsAddress"]);
    EXPECT_EQ(config["config"]["ControlHub"]["Port"], charger.port("ControlHub/Port"));

    // The operator's change survives the next start; the named central system is stored.
    config["config"]["Dispenser"]["Language"] = "de";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the next start reads it.
    std::ofstream(charger.root() / "data/config/chargebox.json") << config.dump(4);
    // This start passes the seed again, as each start() does; a second seeding would undo the
    // language set above.
    charger.start({"--central-system", "ws://127.0.0.1:9911/steve"});
    ASSERT_TRUE(charger.waitForConsole("Central system set to ws://127.0.0.1:9911/steve")) << charger.console();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    ASSERT_EQ(charger.interrupt(), 0) << charger.console();
    config = storedConfig(charger);
    EXPECT_EQ(config["config"]["Dispenser"]["Language"], "de");
    EXPECT_EQ(config["config"]["Device"]["Type"], "drevis&charge");
    EXPECT_EQ(config["config"]["OCPP"]["ConnectionParameters"]["CsAddress"], "ws://127.0.0.1:9911/steve");
    // console() spans both starts, so equal first and last positions mean the seeding line was not
    // printed a second time.
    const auto console = charger.console();
    EXPECT_EQ(console.find("Configuration seeded from"), console.rfind("Configuration seeded from"));
}

TEST(DevCharger, APortThatIsTakenEndsTheChargerWithOneLineNamingItsSettingAddressAndPort) {
    DevCharger charger("taken");
    const auto port = charger.port("System/WebInterface/Port");
    boost::asio::io_context io;
    // The constructor opens, binds and listens at once. The port stays taken until the end of the
    // test, without io ever being run.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), port});
    charger.start();
    // The auxiliary process ends; the launcher stops the control process and exits 1.
    EXPECT_EQ(charger.waitExit(60s), 1) << charger.console();
    const auto console = charger.console();
    // Once among the start's lines, whichever log shows it.
    const std::string line = "Building the AUXILIARY process failed: cannot listen on 127.0.0.1:" +
                             std::to_string(port) +
                             " (System/WebInterface/Port): Address already in use";
    EXPECT_NE(console.find(line), std::string::npos) << console;
    // Once among the start's lines, and once more as the last line: the cause, where a user
    // looks first.
    std::string last;
    // Keeps the last line that is not empty, so trailing blank lines do not count.
    std::istringstream lines(console);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) last = l;
    EXPECT_NE(last.find("Launcher: Charger stopped: " + line), std::string::npos) << last;
    // Holds for exactly two occurrences, given the check above that there is one. With the line at
    // 100 and 900, the search from 101 gives 900 and so does rfind; a single one gives npos
    // against 100, and a third moves rfind past the second.
    EXPECT_EQ(console.find(line, console.find(line) + 1), console.rfind(line)) << console;
    EXPECT_NE(console.find("Process auxiliary ended unexpectedly"), std::string::npos) << console;
    EXPECT_EQ(console.find("Auxiliary process started"), std::string::npos) << console;
    // The control process must be gone too, not just the launcher.
    EXPECT_TRUE(charger.processes().empty());
}

TEST(DevCharger, TwoChargersOnOneMachineWithTheirOwnPortsBothBootAtTheirOwnCentralSystem) {
    // Port 0 lets each peer take a free port; port() then gives the number for the charger's URL.
    net::testing::NodePeer firstCs("ocpp/central_system.js", {{"port", 0}});
    net::testing::NodePeer secondCs("ocpp/central_system.js", {{"port", 0}});
    DevCharger first("first");
    DevCharger second("second");
    first.start({"--central-system", "ws://127.0.0.1:" + std::to_string(firstCs.port()) + "/ocpp"});
    // Started before the first charger's boot is awaited, so that both run side by side.
    second.start({"--central-system", "ws://127.0.0.1:" + std::to_string(secondCs.port()) + "/ocpp"});
    // Called when a message is needed, so it shows both consoles as they are at the failure.
    const auto output = [&] { return first.console() + "\n--- second ---\n" + second.console(); };
    // A fatal failure inside a helper only leaves the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(firstCs, first, output));
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(secondCs, second, output));
    // Each central system knows its own charger only.
    EXPECT_EQ(system_tests::callsAt(firstCs, "BootNotification").size(), 1u) << output();
    // Had both chargers reached the same central system, one count would be 2 and the other 0.
    EXPECT_EQ(system_tests::callsAt(secondCs, "BootNotification").size(), 1u) << output();
    EXPECT_EQ(first.interrupt(), 0) << first.console();
    EXPECT_EQ(second.interrupt(), 0) << second.console();
}

TEST(DevCharger, CommandsWithoutARunningChargerAndDevOptionsInTargetModeAreRefused) {
    // Never started: the object only provides a root on which no charger runs.
    DevCharger charger("refused");
    auto status = charger.ctl({"status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_NE(status.output.find("no charger runs here"), std::string::npos) << status.output;
    auto cs = charger.ctl({"cs", "reset", "Soft"});
    EXPECT_EQ(cs.exitCode, 3);
    EXPECT_NE(cs.output.find("no central-system stand-in"), std::string::npos) << cs.output;

    // Run directly, because start() would add --dev. If the launcher accepted the options and kept
    // running, runProgram would kill it at its limit and give -1, not 2.
    auto target = system_tests::runProgram({CHARGER_BINARY_DIR "/apps/charger/charger", "--root", charger.root().string(),
                                            "--central-system", "ws://127.0.0.1:1/x"});
    EXPECT_EQ(target.exitCode, 2);
    EXPECT_NE(target.output.find("dev-mode options"), std::string::npos) << target.output;
}
