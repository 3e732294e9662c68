/*
 * Checks the two shared logs (charge and warning) from both ends. The sending side hands an entry
 * to the forwarder set with SharedLogs::setForwarder, or writes it to the process log when there
 * is none or when it throws. The receiving side, a CentralLogUnit, writes entries of the loggers
 * it manages to files of their own and refuses others. The forwarder is set through a static call
 * and loggers are looked up by name, so both are shared state that reaches beyond one object in a
 * test. Most checks read the log files back as text.
 */
#include "framework/logging/SharedLogs.hpp"

#include "framework/logging/AvailableLogsHandler.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLikeRouterProxy.hpp"
#include "framework_logging/LogTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace framework {
namespace {

using testing::countOf;
using testing::LogFixture;
using testing::readLines;
using testing::readText;

using Forwarded = std::tuple<std::string, std::string, LogLevel>;

// Tests of the sending side; entries given to the forwarder are kept in order as (log name, text,
// level).
class LoggingSharedLogs : public LogFixture {
protected:
    void captureForwarded() {
        SharedLogs::setForwarder(
            [this](const std::string& log, const std::string& text, LogLevel level) {
                // Runs inside the logging call itself, so the tests can look at the entries
                // straight after logging. The callback holds a plain pointer to the fixture and is
                // valid only while the fixture lives.
                forwarded.emplace_back(log, text, level);
            });
    }
    std::vector<Forwarded> forwarded;
};

// Adds nothing to LogFixture; the separate type gives the receiving side its own suite name.
class LoggingCentralLogUnit : public LogFixture {};

// A component that takes any logger-like object.
void reportMissing(LoggerLike& logger, std::string_view what) {
    // The string_view goes straight to %s, which C's printf could not take, so this also exercises
    // the logger's own formatting.
    logger.warning("%s missing", what);
}

TEST(LoggingChargeLine, PlugNameColonAndThreeBlanks) {
    EXPECT_EQ(chargeLine("Plug1", "Authorization successful"), "Plug1:   Authorization successful");
}

TEST_F(LoggingSharedLogs, WithAForwarderEntriesGoThroughItAndNotToLocalFiles) {
    captureForwarded();
    logToCharge(chargeLine("Plug1", "RFIDToken Scanned"));
    logToWarnings("Door open");
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0], Forwarded(CHARGE_LOGGER_NAME, "Plug1:   RFIDToken Scanned", LogLevel::Info));
    EXPECT_EQ(forwarded[1], Forwarded(WARNING_LOGGER_NAME, "Door open", LogLevel::Warning));
    // With a working forwarder the entry must not be written a second time on the local side.
    EXPECT_EQ(processLog().find("RFIDToken"), std::string::npos);
}

TEST_F(LoggingSharedLogs, WithoutAForwarderEntriesAreWrittenLocally) {
    logToCharge(chargeLine("Plug2", "Session started"));
    logToWarnings("Fan blocked");
    const std::string log = processLog();
    // The level is padded to a fixed width: INFO with four blanks and WARNING with one both take
    // eight characters before the logger name.
    EXPECT_NE(log.find("INFO    ChargeLog: Plug2:   Session started"), std::string::npos);
    EXPECT_NE(log.find("WARNING WarningLog: Fan blocked"), std::string::npos);
}

TEST_F(LoggingSharedLogs, AFailingForwarderHasTheEntryWrittenLocally) {
    SharedLogs::setForwarder([](const std::string&, const std::string&, LogLevel) {
        throw std::runtime_error("router gone");
    });
    // The exception must stay inside the logging call: a component that logs must not fail because
    // the router is gone, and its entry must not be lost.
    EXPECT_NO_THROW(logToCharge("kept"));
    EXPECT_NE(processLog().find("ChargeLog: kept"), std::string::npos);
}

TEST_F(LoggingSharedLogs, RouterProxyForwardsEveryLevelToItsLog) {
    captureForwarded();
    // The proxy is bound to one log name, and the level comes from the method called: warning,
    // debug and error arrive as three entries of the same log.
    LoggerLikeRouterProxy warnings(WARNING_LOGGER_NAME);
    reportMissing(warnings, "Extension IO");
    warnings.debug("detail %i", 5);
    // An exception is accepted in place of a format string; what is forwarded is its what() text.
    warnings.error(std::runtime_error("broken"));
    ASSERT_EQ(forwarded.size(), 3u);
    EXPECT_EQ(forwarded[0], Forwarded(WARNING_LOGGER_NAME, "Extension IO missing", LogLevel::Warning));
    EXPECT_EQ(forwarded[1], Forwarded(WARNING_LOGGER_NAME, "detail 5", LogLevel::Debug));
    EXPECT_EQ(forwarded[2], Forwarded(WARNING_LOGGER_NAME, "broken", LogLevel::Error));

    // A named logger is accepted in the same place.
    reportMissing(*getLogger("LoggingComponent"), "Relay board");
    EXPECT_NE(processLog().find("LoggingComponent: Relay board missing"), std::string::npos);
}

TEST_F(LoggingCentralLogUnit, WritesManagedLogsToTheirFilesAndRefusesOthers) {
    // Each pair maps a logger name to the base name of its file. The charge log gets a file name
    // that differs from its logger name, so mixing up the two would show.
    CentralLogUnit unit({.managedLoggers = {{WARNING_LOGGER_NAME, WARNING_LOGGER_NAME},
                                            {CHARGE_LOGGER_NAME, "WexmorEvents"}}});
    EXPECT_TRUE(unit.manages(CHARGE_LOGGER_NAME));
    EXPECT_TRUE(unit.write(CHARGE_LOGGER_NAME, "Plug1:   Charging", LogLevel::Info));
    EXPECT_TRUE(unit.write(WARNING_LOGGER_NAME, "Door open", LogLevel::Warning));
    // False tells the caller that this log is not managed here; the entry is then written nowhere,
    // not even to the process log.
    EXPECT_FALSE(unit.write("SomeOtherLog", "ignored", LogLevel::Error));

    // Lines in a managed file carry time, level and text but no logger name, unlike lines in the
    // process log.
    EXPECT_EQ(readLines(dir / "WexmorEvents.log"),
              std::vector<std::string>{"2026-12-18 17:44:05.123 INFO    Plug1:   Charging"});
    EXPECT_EQ(readLines(dir / "WarningLog.log"),
              std::vector<std::string>{"2026-12-18 17:44:05.123 WARNING Door open"});
    EXPECT_EQ(processLog().find("Charging"), std::string::npos);
    EXPECT_EQ(processLog().find("ignored"), std::string::npos);
}

TEST_F(LoggingCentralLogUnit, ForwardedEntriesOfAllProcessesEndInTheManagedLogAndItsHandlers) {
    CentralLogUnit unit({.managedLoggers = {{CHARGE_LOGGER_NAME, CHARGE_LOGGER_NAME}}});
    struct Collect : LogHandler {
        // Builds a string of its own from the record, so the collected texts can be compared after
        // the logging call has returned.
        void handle(const LogRecord& record) override { texts.emplace_back(record.text); }
        std::vector<std::string> texts;
    };
    auto remote = std::make_shared<Collect>();
    // The handler hangs on the named logger, not on the unit, and still sees what the unit writes:
    // write() goes through that logger.
    getLogger(CHARGE_LOGGER_NAME)->addHandler(remote);
    // Stands in for the router: every process's entry reaches this unit.
    SharedLogs::setForwarder([&unit](const std::string& log, const std::string& text,
                                     LogLevel level) { unit.write(log, text, level); });
    logToCharge(chargeLine("Plug1", "Stop"));
    // The unit manages only the charge log, so its write() returns false and the forwarder ignores
    // that. Since the forwarder did not throw, there is no local fallback either.
    logToWarnings("not managed here");
    // Taken off again because the logger is reached by name and could otherwise go on feeding this
    // collector.
    getLogger(CHARGE_LOGGER_NAME)->removeHandler(remote);

    EXPECT_EQ(remote->texts, std::vector<std::string>{"Plug1:   Stop"});
    // Exactly one line: having a handler attached must not make the entry appear twice in the
    // file.
    EXPECT_EQ(countOf(readText(dir / "ChargeLog.log"), "Plug1:   Stop"), 1u);
    EXPECT_EQ(processLog().find("not managed here"), std::string::npos);
}

TEST_F(LoggingCentralLogUnit, AppliesConfiguredLevelsAndReportsBadOnes) {
    CentralLogUnit unit({.managedLoggers = {{CHARGE_LOGGER_NAME, CHARGE_LOGGER_NAME}}});
    // Levels may be names or numbers: "DEBUG" gives Debug and 40 gives Error. The unknown name
    // "LOUD" is reported, leaves its logger at Info and does not stop the entry after it from
    // being applied.
    unit.applyInitialLevelConfigurations(nlohmann::ordered_json::parse(
        R"({"LoggingLevelA": "DEBUG", "LoggingLevelB": 40, "LoggingLevelC": "LOUD",
            "ChargeLog": "WARNING"})"));
    EXPECT_EQ(getLogger("LoggingLevelA")->level(), LogLevel::Debug);
    EXPECT_EQ(getLogger("LoggingLevelB")->level(), LogLevel::Error);
    EXPECT_EQ(getLogger("LoggingLevelC")->level(), LogLevel::Info);
    EXPECT_NE(processLog().find("ERROR   CentralLogUnit: Invalid log level 'LOUD' for logger LoggingLevelC"),
              std::string::npos);

    // Still true although the entry is dropped: the result says that the log is managed here, not
    // that a line was written. With the level at WARNING, Info is filtered out and Warning passes.
    EXPECT_TRUE(unit.write(CHARGE_LOGGER_NAME, "below the level", LogLevel::Info));
    unit.write(CHARGE_LOGGER_NAME, "at the level", LogLevel::Warning);
    const std::string charge = readText(dir / "ChargeLog.log");
    EXPECT_EQ(charge.find("below the level"), std::string::npos);
    EXPECT_NE(charge.find("at the level"), std::string::npos);

    unit.applyInitialLevelConfigurations(nullptr);  // an unset key changes nothing
    // A value that is neither null nor a map is only reported, with its content in the message.
    unit.applyInitialLevelConfigurations(nlohmann::ordered_json::array({"DEBUG"}));
    EXPECT_NE(processLog().find("Log level configuration is not a map: ['DEBUG']"),
              std::string::npos);
    // The level was set on the named logger, so it is put back to Info by hand.
    getLogger(CHARGE_LOGGER_NAME)->setLevel(LogLevel::Info);
}

TEST_F(LoggingCentralLogUnit, LogToAllReachesEveryLogFile) {
    CentralLogUnit unit({.managedLoggers = {{CHARGE_LOGGER_NAME, CHARGE_LOGGER_NAME}}});
    unit.write(CHARGE_LOGGER_NAME, "open", LogLevel::Info);
    // Goes out at WARNING level to the managed file and to the process log alike.
    unit.logToAll("!!!!!!!! stop all Transactions !!!!!!!!");
    EXPECT_NE(readText(dir / "ChargeLog.log").find("WARNING !!!!!!!! stop all Transactions"),
              std::string::npos);
    EXPECT_NE(processLog().find("WARNING !!!!!!!! stop all Transactions"), std::string::npos);
}

// Clearing empties the managed logs with their rotated copies; the process log keeps its lines,
// and what is logged afterwards goes into the emptied files.
TEST_F(LoggingCentralLogUnit, ClearingEmptiesTheManagedLogsAndTheirCopiesOnly) {
    auto small = settings();
    small.maxFileBytes = 2048;
    small.backupFiles = 2;
    initLogging(small);
    CentralLogUnit unit({.managedLoggers = {{WARNING_LOGGER_NAME, WARNING_LOGGER_NAME},
                                            {CHARGE_LOGGER_NAME, "WexmorEvents"}}});
    const std::string text(100, 'x');
    // One line takes about 142 bytes (24 for the time, 8 for the level, 109 for the text, 1 for
    // the line end), so some 14 lines fit into 2048 bytes and 60 of them force several rotations.
    for (int i = 0; i < 60; ++i) unit.write(WARNING_LOGGER_NAME, "warning " + std::to_string(i) + text, LogLevel::Warning);
    unit.write(CHARGE_LOGGER_NAME, "Plug1:   Charging", LogLevel::Info);
    getLogger("LoggingClearing")->info("a process line");
    // Without a rotated copy at this point the checks below for removed copies would pass without
    // proving anything.
    ASSERT_TRUE(std::filesystem::exists(dir / "WarningLog.1.log"));

    unit.clearManagedLogs();
    for (const char* file : {"WarningLog.log", "WexmorEvents.log"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readText(dir / file), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "WarningLog.1.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "WarningLog.2.log"));
    EXPECT_NE(processLog().find("LoggingClearing: a process line"), std::string::npos);
    // The message lists logger names, not file names, and in alphabetical order although the
    // warning log was configured first.
    EXPECT_NE(processLog().find("CentralLogUnit: Logs cleared: ChargeLog, WarningLog"), std::string::npos);

    // Shows that the log can still be written after clearing and that the new line is the only one
    // in the file.
    unit.write(WARNING_LOGGER_NAME, "written after", LogLevel::Warning);
    EXPECT_EQ(readLines(dir / "WarningLog.log"),
              std::vector<std::string>{"2026-12-18 17:44:05.123 WARNING written after"});
}

TEST_F(LoggingCentralLogUnit, WithoutManagedLogsNothingIsWrittenForOthers) {
    CentralLogUnit unit;
    // Even Error level does not get an entry past a unit that manages nothing.
    EXPECT_FALSE(unit.write(CHARGE_LOGGER_NAME, "x", LogLevel::Error));
    EXPECT_TRUE(unit.managedLoggers().empty());
}

TEST_F(LoggingCentralLogUnit, ReleasedLogsGoBackToTheProcessLog) {
    {
        // Lives only for this block; its destruction has to release the charge log, or the entry
        // below would not reach the process log.
        CentralLogUnit unit({.managedLoggers = {{CHARGE_LOGGER_NAME, CHARGE_LOGGER_NAME}}});
    }
    logToCharge("after the unit");
    EXPECT_NE(processLog().find("ChargeLog: after the unit"), std::string::npos);
}

TEST_F(LoggingCentralLogUnit, AvailableLoggersListsSharedAndProcessLoggers) {
    // Asking for the loggers is enough to have them listed; the child appears under its parent's
    // name, a dot and its own.
    getLogger("LoggingListed")->child("Sub");
    const auto list = AvailableLogsHandler().getAvailableLoggers();
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> names;
    for (const auto& name : list) names.push_back(name.get<std::string>());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // No unit exists in this test, so the two shared logs must be listed even when nobody manages
    // them.
    for (const char* expected : {CHARGE_LOGGER_NAME, WARNING_LOGGER_NAME, "LoggingListed",
                                 "LoggingListed.Sub"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    EXPECT_EQ(std::find(names.begin(), names.end(), ""), names.end());
}

}  // namespace
}  // namespace framework
