// The internet connection the OCPP link follows: the default route's interface, reported at
// start, on change and on the link's reset request.

#include "processes/InternetConnection.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "ocpp/ocpp16/client/ConnectionMessages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using processes::InternetConnection;

namespace {

// Writes the rows under a header line like that of /proc/net/route and returns the path. The
// temporary stream closes at the end of its statement, so the text is on disk before the path is
// used. The name holds only the process id: each call overwrites the last table, and the caller
// removes it.
std::string table(const std::string& rows) {
    const auto path = std::filesystem::temp_directory_path() / ("route-" + std::to_string(::getpid()));
    std::ofstream(path) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" << rows;
    return path.string();
}

}  // namespace

// Columns are tab-separated and addresses are hex in little-endian byte order, so 0102A8C0 is
// 192.168.2.1. Flag bit 1 means up and bit 2 gateway: 0003 can win, while 0002 is a gateway route
// that is down. In the second case the better route comes last, so taking the first match would
// fail.
TEST(InternetConnection, TheDefaultRouteWithTheLowestMetricNamesTheInterface) {
    struct Case {
        const char* name;
        std::string rows;
        std::string interface;
    } cases[] = {
        {"one default route", "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
        {"lowest metric wins",
         "wwan0\t00000000\t0100000A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"only a network route", "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"a default route that is down", "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
        {"garbage lines", "eth0 x y\nnot a route at all\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = table(c.rows);
        EXPECT_EQ(processes::routeInterface(path), c.interface);
        std::filesystem::remove(path);
    }
    // A table that cannot be opened reads like one without a default route: an empty name, no
    // exception.
    EXPECT_EQ(processes::routeInterface("/nonexistent/route"), "");
    EXPECT_TRUE(processes::interfaceAddresses("").empty());
    // Needs a loopback interface with an address on the machine that runs the test.
    EXPECT_FALSE(processes::interfaceAddresses("lo").empty());
}

TEST(InternetConnection, ReportsAtStartOnChangeAndWhenTheLinkAsksForAReset) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    framework::Router router(loop);
    framework::TaskManager tasks(loop, "Test");
    auto processor = framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    std::vector<domain::InternetConnectionStatusMsg> reports;
    // Registered before the connection exists, so that its first report is not missed.
    router.registerHandler<domain::InternetConnectionStatusMsg>(
        [&](const domain::InternetConnectionStatusMsg& m) { reports.push_back(m); });
    // The lambdas below capture these two by reference: assigning to them is how the test changes
    // the network, seen at the next check.
    std::string interface = "";
    std::vector<std::string> addresses;
    InternetConnection connection(router, tasks, nullptr,
                                  {.defaultRouteInterface = [&] { return interface; },
                                   .addresses = [&](const std::string&) { return addresses; }});
    loop.runReady();
    ASSERT_FALSE(reports.empty());  // no route is a state the link hears of too
    EXPECT_EQ(reports[0].primaryInterface, "");
    // While the process starts, every check reports (its listeners register meanwhile), at
    // first every STARTUP_CHECK_INTERVAL: a listener that comes late hears of it that soon.
    loop.advance(2.55);
    std::vector<domain::InternetConnectionStatusMsg> late;
    router.registerHandler<domain::InternetConnectionStatusMsg>(
        [&](const domain::InternetConnectionStatusMsg& m) { late.push_back(m); });
    loop.advance(InternetConnection::STARTUP_CHECK_INTERVAL);
    EXPECT_EQ(late.size(), 1u);
    // Time already stands past the start, so a whole window more surely leaves the fast phase
    // behind.
    loop.advance(InternetConnection::STARTUP_FAST_WINDOW);
    const auto slow = late.size();
    loop.advance(10 * InternetConnection::CHECK_INTERVAL);
    EXPECT_EQ(late.size(), slow + 10);  // after the fast window, once per check
    loop.advance(InternetConnection::STARTUP_WINDOW);
    const auto startup = reports.size();
    EXPECT_GE(startup, 50u);

    // Then: a change at once, else once per report interval.
    loop.advance(InternetConnection::REPORT_INTERVAL / 2);
    // Where the last periodic report fell is not known here, so half an interval may hold one or
    // none.
    EXPECT_LE(reports.size(), startup + 1);
    interface = "eth0";
    addresses = {"192.168.2.10"};
    loop.advance(InternetConnection::CHECK_INTERVAL);
    ASSERT_EQ(reports.back().primaryInterface, "eth0");
    EXPECT_EQ(reports.back().addresses.at("eth0"), std::vector<std::string>{"192.168.2.10"});
    auto count = reports.size();
    // The interface stays the same: a new address alone counts as a change.
    addresses = {"192.168.2.11"};
    loop.advance(InternetConnection::CHECK_INTERVAL);
    EXPECT_EQ(reports.size(), count + 1);
    EXPECT_EQ(reports.back().addresses.at("eth0"), std::vector<std::string>{"192.168.2.11"});
    count = reports.size();
    // The last report came at most one check interval ago, so this step ends at least one check
    // short of the next repeat. The two checks after it complete the report interval and bring
    // exactly one.
    loop.advance(InternetConnection::REPORT_INTERVAL - 2 * InternetConnection::CHECK_INTERVAL);
    EXPECT_EQ(reports.size(), count);
    loop.advance(2 * InternetConnection::CHECK_INTERVAL);
    EXPECT_EQ(reports.size(), count + 1);

    count = reports.size();
    // Nothing has changed since the last report, so the extra one is the answer to this request.
    router.send(ocpp::ResetInternetConnectionMsg{});
    loop.advance(0.1);
    EXPECT_EQ(reports.size(), count + 1);
    EXPECT_EQ(reports.back().primaryInterface, "eth0");
    // The loop runs once more after the cancel, so the mail task can end while the router and loop
    // still exist.
    processor->cancel();
    loop.advance(0.1);
}
