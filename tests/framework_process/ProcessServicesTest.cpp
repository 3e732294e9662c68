// Services of the process framework that the roots rely on.

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/process/MessageOfTheDay.hpp"
#include "framework/util/Paths.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace framework;

namespace {

// Keeps its own copy of every log text, so the texts can be searched after logging is over.
struct Collecting : LogHandler {
    void handle(const LogRecord& record) override { texts.emplace_back(record.text); }
    std::vector<std::string> texts;
};

}  // namespace

TEST(ProcessIdentifiers, AreFourDistinctTexts) {
    const std::set<std::string_view> texts{OstrivelProcesses::CONTROL, OstrivelProcesses::AUXILIARY,
                                           WexmorProcesses::CONTROL, OstmireProcesses::CONTROL};
    // The set merges equal texts, so a size of 4 means that no two identifiers are the same.
    EXPECT_EQ(texts.size(), 4u);
}

TEST(VersionStates, NotInstalledIsWhatTheEnvironmentReportsForAMissingRescueSystem) {
    Environment environment;
    EXPECT_EQ(environment.rescueOSVersion, VersionState::NOT_INSTALLED.value);
    EXPECT_NE(VersionState::INSTALLED.value, VersionState::NOT_INSTALLED.value);
}

TEST(ExtractSerial, GivesTheStoredSerialAsTextAndEmptyWithoutOne) {
    const testsupport::ScratchDir scratch("serial-test");
    const fs::path file = scratch / "chargebox.json";
    Loop loop{Loop::Mode::Virtual};
    Config config(loop, Role::CHARGEBOX, file);
    EXPECT_EQ(extractSerialFrom(config), "");
    // The serial is stored as text because its leading zeros belong to it: read as a number, 0042
    // would become 42.
    config.setValue("Device/Serial", "0042");
    EXPECT_EQ(extractSerialFrom(config), "0042");
}

TEST(TaskManagerFromLogger, IsNamedAfterItAndReportsThroughIt) {
    Loop loop{Loop::Mode::Virtual};
    auto logger = getLogger("Control");
    auto handler = std::make_shared<Collecting>();
    // The handler is attached before the manager exists and removed after it is gone, so nothing
    // the manager logs during its lifetime is missed.
    logger->addHandler(handler);
    {
        TaskManager tm(loop, logger);
        EXPECT_EQ(tm.name(), "Control");
        // The exception is thrown when the task runs and must not escape from the loop; it should
        // appear only as a log text. Advancing the virtual time gives the task its chance to run
        // and fail.
        tm.registerTask("Fails", [] { throw std::runtime_error("fails at once"); });
        loop.advance(2);
    }
    logger->removeHandler(handler);
    bool reported = false;
    for (const auto& t : handler->texts) reported = reported || t.find("fails at once") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST(MessageOfTheDay, NamesTheDeviceUnderTheRootAndIsRewrittenOnlyWhenItChanged) {
    const testsupport::ScratchDir scratch("motd-test");
    const fs::path& root = scratch.path();
    // While this object lives, paths resolve under the scratch folder, so the test writes etc/motd
    // there and not on the machine itself. It is declared after scratch and therefore ends before
    // the folder is removed.
    Paths::ScopedRoot scoped(root);
    Loop loop{Loop::Mode::Virtual};
    Config config(loop, Role::CHARGEBOX, root / "chargebox.json");
    // The "&" checks that the device type reaches the text unchanged, without any escaping.
    config.setValue("Device/Type", "torvik&charge");
    Environment environment;
    environment.deviceSerial = "0042";
    updateMessageOfTheDay(config, environment);
    const fs::path motd = root / "etc/motd";
    const auto text = readFile(motd);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Charger ZV0042"), std::string::npos) << *text;
    EXPECT_NE(text->find("torvik&charge"), std::string::npos);
    EXPECT_NE(text->find(environment.zarvelVersion), std::string::npos);
    const auto written = fs::last_write_time(motd);
    // Moving the time stamp back an hour makes a rewrite visible even when both updates fall
    // within the clock's resolution. If the second update wrote the same text again, the time
    // would jump to now.
    fs::last_write_time(motd, written - std::chrono::hours(1));
    updateMessageOfTheDay(config, environment);
    EXPECT_EQ(fs::last_write_time(motd), written - std::chrono::hours(1));
    // A new serial changes the text, so this time the file must be written.
    environment.deviceSerial = "0043";
    updateMessageOfTheDay(config, environment);
    EXPECT_NE(readFile(motd)->find("ZV0043"), std::string::npos);
}
