#include "framework/config/MigrationEngine.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace framework {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

class MigrationEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path configPath() const { return dir_ / "chargebox.json"; }
    fs::path logPath() const { return dir_ / "Migration.log"; }

    void store(const std::string& version, const Json& tree, bool fullyMigrated = true) {
        Json document = {{"version", version}, {"fullyMigrated", fullyMigrated}, {"config", tree}};
        writeFileAtomic(configPath(), document.dump());
    }
    Json stored() const { return Json::parse(*readFile(configPath())); }

    // The texts of Migration.log, without time stamp and level column.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        std::istringstream in(readFile(logPath()).value_or(""));
        for (std::string line; std::getline(in, line);) texts.push_back(line.substr(32));
        return texts;
    }

    // A rule that appends its name to the tree's "applied" list.
    static MigrationRule marker(std::string name, std::string version) {
        return {name, std::move(version), [name](Json& tree) { tree["applied"].push_back(name); }};
    }

    fs::path dir_;
};

TEST_F(MigrationEngineTest, VersionsCompareNumerically) {
    EXPECT_EQ(parseConfigVersion("1.0.11"), (std::vector<unsigned>{1, 0, 11}));
    EXPECT_FALSE(parseConfigVersion(""));
    EXPECT_FALSE(parseConfigVersion("1..2"));
    EXPECT_FALSE(parseConfigVersion("1.0-beta"));
    EXPECT_GT(compareConfigVersions({1, 0, 11}, {1, 0, 9}), 0);
    EXPECT_LT(compareConfigVersions({1, 0, 11}, {1, 1, 0}), 0);
    EXPECT_EQ(compareConfigVersions({2, 0}, {2, 0, 0}), 0);
}

TEST_F(MigrationEngineTest, AppliesOnlyRulesAboveTheStoredVersion) {
    // A tree of configuration version 1.0.11 never received the 1.0.9 rule; the 1.1.0 rule
    // repeats its work.
    store("1.0.11", {{"a", 1}});
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.8"), marker("r2", "1.0.9"), marker("r3", "1.1.0"), marker("r4", "2.0.0")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.fromVersion, "1.0.11");
    EXPECT_EQ(result.toVersion, "2.0.0");
    EXPECT_EQ(result.appliedRules, (std::vector<std::string>{"r3", "r4"}));
    const Json document = stored();
    EXPECT_EQ(document["version"], "2.0.0");
    EXPECT_EQ(document["fullyMigrated"], true);
    EXPECT_EQ(document["config"].dump(), R"({"a":1,"applied":["r3","r4"]})");
}

TEST_F(MigrationEngineTest, CurrentConfigurationIsLeftAlone) {
    store("2.0.0", {{"a", 1}}, false);
    const auto before = readFile(configPath());
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0"), marker("r2", "2.0.0")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.appliedRules.empty());
    // The verdict of the last migration stays.
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_EQ(readFile(configPath()), before);
    EXPECT_FALSE(fs::exists(logPath()));
}

TEST_F(MigrationEngineTest, FailedRuleKeepsItsChangesAndTheOthersRun) {
    store("", {{"a", 1}});
    bool loggerSet = false;
    MigrationRuleSet rules{
        .rules = {marker("r1", "1.0.0"),
                  {"broken", "1.0.1",
                   [](Json& tree) {
                       tree["half"] = true;
                       throw std::runtime_error("'x' is not a section but string");
                   }},
                  marker("r3", "1.0.2")},
        .setLogger = [&loggerSet](std::shared_ptr<LoggerLike> logger) { loggerSet = logger != nullptr; }};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(loggerSet);
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_EQ(result.failedRules, (std::vector<std::string>{"broken"}));
    const Json document = stored();
    EXPECT_EQ(document["config"].dump(), R"({"a":1,"applied":["r1","r3"],"half":true})");
    EXPECT_EQ(document["version"], "1.0.2");
    EXPECT_EQ(document["fullyMigrated"], false);
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "Migrating " + configPath().string() + " from configuration version None to 1.0.2",
                              "Migration rule broken failed: 'x' is not a section but string",
                              "Configuration migrated to version 1.0.2 with 1 failed rule(s)"}));
}

TEST_F(MigrationEngineTest, MissingFileRunsEveryRuleAndLogIsAppended) {
    writeFileAtomic(logPath(), "earlier line\n");
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0")}};
    fs::path prepared;
    rules.prepare = [&prepared](const fs::path& path) { prepared = path; };
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_EQ(prepared, configPath());
    EXPECT_EQ(stored()["config"].dump(), R"({"applied":["r1"]})");
    const auto log = *readFile(logPath());
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(log.find(" INFO    Configuration migrated to version 1.0.0\n"), std::string::npos);
}

TEST_F(MigrationEngineTest, VersionOfTheDistributedTreeIsUsedWhenTheFileHasNone) {
    store("", {{"_version", "2.0.0"}});
    MigrationRuleSet rules{.rules = {marker("old", "1.0.0"), marker("new", "2.0.1")}};
    EXPECT_EQ(runConfigMigration(configPath(), rules, logPath()).appliedRules, (std::vector<std::string>{"new"}));
}

TEST_F(MigrationEngineTest, UnreadableVersionMigratesNothing) {
    store("four.five", {{"a", 1}});
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_TRUE(result.appliedRules.empty());
    EXPECT_EQ(stored()["config"].dump(), R"({"a":1})");
    EXPECT_EQ(stored()["fullyMigrated"], false);
    ASSERT_EQ(logTexts().size(), 1u);
}

// An older release's file: the tree itself, no version, no migration flag.
TEST_F(MigrationEngineTest, BareTreeIsMigratedFromTheStartAndKeptBeside) {
    const std::string original = R"({"Device": {"Type": "dellmar&charge", "Role": "ControllerRemoteDisplay"}})";
    writeFileAtomic(configPath(), original);
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0"), marker("r2", "2.0.0")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.fromVersion, "");
    EXPECT_EQ(result.appliedRules, (std::vector<std::string>{"r1", "r2"}));
    const Json document = stored();
    EXPECT_EQ(document["version"], "2.0.0");
    EXPECT_EQ(document["config"].dump(),
              R"({"Device":{"Type":"dellmar&charge","Role":"ControllerRemoteDisplay"},"applied":["r1","r2"]})");
    const auto kept = dir_ / "chargebox.json.unversioned";
    EXPECT_EQ(readFile(kept), original);
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "Migrating " + configPath().string() + " from configuration version None to 2.0.0",
                              "The unversioned configuration " + configPath().string() + " is kept as " + kept.string(),
                              "Configuration migrated to version 2.0.0"}));
    // Nothing is set aside as unreadable, and a second run changes nothing.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    EXPECT_TRUE(runConfigMigration(configPath(), rules, logPath()).appliedRules.empty());
}

TEST_F(MigrationEngineTest, BareTreeNamingItsVersionAndEarlierCopies) {
    // A distributed-layout tree names its version; an earlier copy beside it stays untouched.
    writeFileAtomic(configPath(), R"({"_version": "2.0.0", "Device": {}})");
    writeFileAtomic(dir_ / "chargebox.json.unversioned", "earlier");
    MigrationRuleSet rules{.rules = {marker("old", "1.0.0"), marker("new", "2.0.1")}};
    EXPECT_EQ(runConfigMigration(configPath(), rules, logPath()).appliedRules, (std::vector<std::string>{"new"}));
    EXPECT_EQ(readFile(dir_ / "chargebox.json.unversioned"), "earlier");
    EXPECT_EQ(readFile(dir_ / "chargebox.json.unversioned-1"), R"({"_version": "2.0.0", "Device": {}})");
}

TEST_F(MigrationEngineTest, BareTreeWhoseCopyCannotBeKeptIsLeftAsItIs) {
    const std::string original = R"({"Device": {"Type": "dellmar&charge"}})";
    writeFileAtomic(configPath(), original);
    // The copy's name leads into a folder that does not exist: no copy can be made.
    fs::create_symlink(dir_ / "missing" / "copy", dir_ / "chargebox.json.unversioned");
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(readFile(configPath()), original);
}

TEST_F(MigrationEngineTest, AMigratedTreeTooLargeForItsFileLeavesTheFileAsItWas) {
    store("1.0.0", {{"a", 1}});
    const auto before = readFile(configPath());
    // A setting's path of many empty parts nests the tree as deep: written out, every level
    // indents the ones inside it further, past what a configuration file may hold.
    const MigrationRule deep{"deep", "2.0.0", [](Json& tree) {
                                 Json* at = &tree;
                                 for (int level = 0; level < 1600; ++level) at = &(*at)[""];
                                 *at = 1;
                             }};
    MigrationRuleSet rules{.rules = {deep}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_EQ(readFile(configPath()), before);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    EXPECT_EQ(logTexts().back(), "The migrated configuration could not be written to " + configPath().string());
}

TEST_F(MigrationEngineTest, RuleVersionsMustAscend) {
    MigrationRuleSet rules{.rules = {marker("a", "1.0.1"), marker("b", "1.0.1")}};
    EXPECT_THROW(runConfigMigration(configPath(), rules, logPath()), std::invalid_argument);
    rules.rules = {marker("a", "x")};
    EXPECT_THROW(runConfigMigration(configPath(), rules, logPath()), std::invalid_argument);
}

}  // namespace
}  // namespace framework
