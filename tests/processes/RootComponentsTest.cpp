// Components the roots create: the modem controller with the internet connection, the uploaded
// images' collector and the vehicle links' IPv6 router configuration.

#include "domain/DeviceStateMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "hal/process/CommandRunner.hpp"
#include "ocpp/ocpp16/client/ConnectionMessages.hpp"
#include "processes/IPv6RouterConfigurator.hpp"
#include "processes/InternetConnection.hpp"
#include "processes/ModemController.hpp"
#include "processes/ReadResourceServer.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

namespace {

using namespace processes;
namespace fs = std::filesystem;

// Tests of components that run on a virtual loop, where nothing queued happens until a test calls
// `advance` or `runReady`. For the modem, a bench holds loop, configuration, router and task
// manager; the controller reads the interface state through a callback and runs its commands on a
// simulated runner, while its status messages come back through the router into a list the tests
// inspect. The image collector works directly on a scratch directory. The IPv6 tests check the
// pure derivations first, then the files written under a redirected root.
struct ModemBench {
    explicit ModemBench(bool broadband) {
        config.setValue("System/MobileBroadband/Enable", broadband);
        router.registerHandler<domain::ModemStatusMsg>(
            [this](const domain::ModemStatusMsg& m) { states.push_back(m); });
    }
    // The mail task runs on the members below, so it is cancelled and the loop turned once more to
    // let it end while they still exist.
    ~ModemBench() {
        processor->cancel();
        loop.runReady();
    }
    // The callback captures the bench, so a controller built from these sources must be destroyed
    // before it; the tests declare the bench first.
    ModemSources sources() {
        return {
            .interfaceState = [this](const std::string& interface) -> std::optional<std::string> {
                asked.push_back(interface);
                return interfaceState;
            },
            .commands = commands};
    }

    testsupport::ScratchDir dir{"modem-test"};
    // Declared ahead of the members built on it, so that it is also destroyed after them.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "chargebox.json"};
    framework::Router router{loop};
    framework::TaskManager tasks{loop, "Test"};
    // Delivers the router's messages as a loop task: a status sent by the controller reaches
    // `states` only when the loop turns.
    framework::TaskPtr processor =
        framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    // Empty stands for an interface without a readable state, which the controller reports as
    // unknown.
    std::optional<std::string> interfaceState;
    std::vector<std::string> asked;
    std::shared_ptr<hal::SimulatedCommandRunner> commands =
        std::make_shared<hal::SimulatedCommandRunner>();
    std::vector<domain::ModemStatusMsg> states;
};

TEST(ModemController, ReportsTheModemInterfacesStateAtStartAndOnEveryChange) {
    ModemBench bench(true);
    ModemController modem(bench.config, bench.router, bench.tasks, bench.sources());
    bench.loop.advance(0.1);
    ASSERT_EQ(bench.states.size(), 1u);
    EXPECT_EQ(bench.states[0].state, "MODEM_STATE_UNKNOWN");
    EXPECT_EQ(bench.asked.at(0), "wwan0");
    // Three checks pass with the same answer.
    bench.loop.advance(3 * ModemController::CHECK_INTERVAL);
    EXPECT_EQ(bench.states.size(), 1u);  // no change, no report
    struct Step {
        std::optional<std::string> interfaceState;
        const char* state;
        bool registered;
    } steps[] = {{"down", "MODEM_STATE_SEARCHING", false},
                 {"up", "MODEM_STATE_CONNECTED", true},
                 {std::nullopt, "MODEM_STATE_UNKNOWN", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.state);
        // The new value shows only at the controller's next check, hence one full interval per
        // step.
        bench.interfaceState = step.interfaceState;
        bench.loop.advance(ModemController::CHECK_INTERVAL);
        EXPECT_EQ(bench.states.back().state, step.state);
        EXPECT_EQ(bench.states.back().isRegistered, step.registered);
    }
    // One report at the start and one for each of the three steps: no state was reported twice.
    EXPECT_EQ(bench.states.size(), 4u);
}

TEST(ModemController, AModemForGpsOnlyIsDisabledForBroadbandAndChecksNothing) {
    ModemBench bench(false);
    ModemController modem(bench.config, bench.router, bench.tasks, bench.sources());
    bench.loop.advance(3 * ModemController::CHECK_INTERVAL);
    ASSERT_EQ(bench.states.size(), 1u);
    EXPECT_EQ(bench.states[0].state, "MODEM_STATE_DISABLED");
    EXPECT_TRUE(bench.asked.empty());
    EXPECT_FALSE(bench.tasks.isTaskActive(ModemController::CHECK_TASK_NAME));
    // Even an explicit restart must leave the interface alone here, so the runner records no
    // command.
    modem.restart();
    bench.loop.advance(0.1);
    EXPECT_TRUE(bench.commands->calls().empty());
}

// The reset travels as a message through the router to the connection, which calls the modem it
// was given by pointer; the modem then issues the commands.
TEST(ModemController, AResetOfTheInternetConnectionRestartsTheModemInterface) {
    ModemBench bench(true);
    bench.interfaceState = "up";
    ModemController modem(bench.config, bench.router, bench.tasks, bench.sources());
    InternetConnection connection(
        bench.router, bench.tasks, &modem,
        {.defaultRouteInterface = [] { return std::string("wwan0"); },
         .addresses = [](const std::string&) { return std::vector<std::string>{}; }});
    bench.loop.advance(0.1);
    bench.router.send(ocpp::ResetInternetConnectionMsg{});
    bench.loop.advance(0.1);
    // The order matters: the interface goes down first and ends up again.
    const std::vector<std::vector<std::string>> restart = {
        {"ip", "link", "set", "dev", "wwan0", "down"}, {"ip", "link", "set", "dev", "wwan0", "up"}};
    EXPECT_EQ(bench.commands->calls(), restart);
    // A failing command ends the restart there, with a warning; the modem is checked after it.
    bench.commands->exitStatus = 1;
    bench.interfaceState = "down";
    bench.router.send(ocpp::ResetInternetConnectionMsg{});
    bench.loop.advance(0.1);
    // Two calls from the first reset plus the failed "down" make three; "up" was not tried.
    EXPECT_EQ(bench.commands->calls().size(), 3u);
    EXPECT_EQ(bench.states.back().state, "MODEM_STATE_SEARCHING");
}

// The result tells whether an image was taken over.
TEST(ReadResourceServer, TakesTheUploadedImagesOfEachKindOverAndLeavesOtherFiles) {
    testsupport::ScratchDir work{"images-test"};
    const fs::path uploads = work.path() / ReadResourceServer::UPLOAD_FOLDER;
    const fs::path images = work.path() / ReadResourceServer::IMAGE_FOLDER;
    EXPECT_FALSE(
        ReadResourceServer::collectUploadedImages(work.path()));  // no upload folder at all
    framework::writeFileAtomic(uploads / "WhiteLabel/logo.PNG", "new logo");
    // An image of the same name is already in place and must be replaced by the upload.
    framework::writeFileAtomic(images / "WhiteLabel/logo.PNG", "old logo");
    framework::writeFileAtomic(uploads / "Promotion/sale.jpg", "sale");
    framework::writeFileAtomic(uploads / "Promotion/notes.txt", "notes");
    // A valid image name, but in a folder that is none of the known kinds.
    framework::writeFileAtomic(uploads / "Other/x.png", "x");
    // Named like an image in a known folder, yet a link must not be collected.
    fs::create_symlink(work.path() / "Other/x.png", uploads / "Promotion/link.png");
    EXPECT_TRUE(ReadResourceServer::collectUploadedImages(work.path()));
    EXPECT_EQ(framework::readFile(images / "WhiteLabel/logo.PNG"), "new logo");
    EXPECT_TRUE(fs::exists(images / "Promotion/sale.jpg"));
    EXPECT_FALSE(fs::exists(uploads / "Promotion/sale.jpg"));
    EXPECT_TRUE(fs::exists(uploads / "Promotion/notes.txt"));
    // `is_symlink` looks at the link itself, so the check doesn't depend on its target; `exists`
    // would follow it.
    EXPECT_TRUE(fs::is_symlink(uploads / "Promotion/link.png"));
    EXPECT_FALSE(fs::exists(images / "Other"));
    // The text file, the link and the unknown folder are still there, and don't count as uploads.
    EXPECT_FALSE(ReadResourceServer::collectUploadedImages(work.path()));  // nothing new
}

TEST(IPv6RouterConfigurator, OnePrefixPerVehicleLinkOutOfTheSerialsUniqueLocalPrefix) {
    // Fixed values: a changed derivation would renumber the vehicle network of every charger.
    struct Case {
        const char* serial;
        // Ten hexadecimal digits (40 bits) that follow "fd" in the prefix: 0x07b4b19223 gives fd +
        // 07, b4b1, 9223. An empty serial yields an id as well.
        std::uint64_t id;
        const char* prefix;
    } cases[] = {
        {"42", 0x07b4b19223ULL, "fd07:b4b1:9223"},
        {"43", 0x07b4b19070ULL, "fd07:b4b1:9070"},
        {"2231-0042-17", 0x0934777cfdULL, "fd09:3477:7cfd"},
        {"", 0xe484222325ULL, "fde4:8422:2325"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(IPv6RouterConfigurator::globalId(c.serial), c.id);
        EXPECT_EQ(IPv6RouterConfigurator::localPrefix(c.id), c.prefix);
    }
    // An id independent of any serial shows the digit order, with the leading zero kept.
    EXPECT_EQ(IPv6RouterConfigurator::localPrefix(0x0123456789ULL), "fd01:2345:6789");
    // Each link's subnet is its position counted from 1: qca0 gets `:1::/64`, qca1 `:2::/64`. The
    // text is compared exactly, indentation included.
    EXPECT_EQ(IPv6RouterConfigurator::radvdConfiguration("fd01:2345:6789", {"qca0", "qca1"}),
              "# Written by the charger: one prefix per vehicle link (VDV 261 internet access).\n"
              "interface qca0\n{\n    AdvSendAdvert on;\n    prefix fd01:2345:6789:1::/64\n    {\n "
              "       AdvOnLink on;\n"
              "        AdvAutonomous on;\n    };\n};\n"
              "interface qca1\n{\n    AdvSendAdvert on;\n    prefix fd01:2345:6789:2::/64\n    {\n "
              "       AdvOnLink on;\n"
              "        AdvAutonomous on;\n    };\n};\n");
}

TEST(IPv6RouterConfigurator, StartingReturnsAtOnceAndTheFilesFollowOnTheLoop) {
    testsupport::ScratchDir root{"ipv6-test"};
    // Redirects the configurator's `etc` paths into the scratch directory; without it the test
    // would aim at the machine's own files.
    framework::Paths::ScopedRoot scoped(root.path());
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Config config{loop, framework::Role::CHARGEBOX, root / "chargebox.json"};
    // A serial from the table above, so the prefix expected below is known: fd09:3477:7cfd.
    config.setValue("Device/Serial", "2231-0042-17");
    IPv6RouterConfigurator configurator(loop, config, {"qca0"});
    configurator.startConfigurationCreation();
    // The start call only queues the work; the file appears once the loop runs.
    EXPECT_FALSE(fs::exists(root.path() / "etc/radvd.conf"));
    loop.runReady();
    EXPECT_EQ(framework::readFile(root.path() / "etc/radvd.conf"),
              IPv6RouterConfigurator::radvdConfiguration("fd09:3477:7cfd", {"qca0"}));
    EXPECT_EQ(framework::readFile(root.path() / "etc/sysctl.d/90-vdv261-forwarding.conf"),
              IPv6RouterConfigurator::sysctlConfiguration());
}

}  // namespace
