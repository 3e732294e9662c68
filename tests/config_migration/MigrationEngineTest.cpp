/*
 * Runs the migration engine on real files in a scratch folder and checks what it returns, what it
 * leaves on disk and what it logs. A test writes a configuration file, whole, bare or damaged,
 * builds a rule set whose rules mostly just append their names to the tree, and calls
 * runConfigMigration one or more times, each call standing for one start of the software. The file
 * carries the state from one call to the next, so tests with several runs depend on their order.
 * The copies the engine sets aside are found by name beside the configuration file, and the log is
 * read back from the same folder.
 */
#include "framework/config/MigrationEngine.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace framework {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

class MigrationEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Test name and process id together keep tests that run in parallel processes out of each
        // other's folder.
        dir_ = fs::path(::testing::TempDir()) /
               ("engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        // Clears what an aborted run with the same process id may have left. A stale kept copy or
        // log would change the names and lines the tests expect.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The engine's side files are looked up under this name plus a suffix, such as
    // chargebox.json.1.0.0, chargebox.json.backup or chargebox.json.corrupt-1, so renaming it
    // means changing those literals too.
    fs::path configPath() const { return dir_ / "chargebox.json"; }
    fs::path logPath() const { return dir_ / "Migration.log"; }

    // Writes the versioned document form, with the tree under "config". Tests of the older bare
    // form write the file directly instead. The flag defaults to true, so a false found after a
    // run must come from the engine.
    void store(const std::string& version, const Json& tree, bool fullyMigrated = true) {
        Json document = {{"version", version}, {"fullyMigrated", fullyMigrated}, {"config", tree}};
        writeFileAtomic(configPath(), document.dump());
    }
    // Needs an existing file with valid JSON: the optional is dereferenced unchecked, and parse
    // throws on damaged content. Each call reads the disk again, so it shows the state after the
    // latest run.
    Json stored() const { return Json::parse(*readFile(configPath())); }

    // The texts of Migration.log, without time stamp and level column.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        std::istringstream in(readFile(logPath()).value_or(""));
        // The prefix is 32 characters: 23 of time stamp, a space, the level padded to 7, and a
        // space, as in " INFO    " and " WARNING ". A shorter line makes substr throw
        // std::out_of_range, so this helper suits only logs the engine wrote alone.
        for (std::string line; std::getline(in, line);) texts.push_back(line.substr(32));
        return texts;
    }

    // A rule that appends its name to the tree's "applied" list.
    static MigrationRule marker(std::string name, std::string version) {
        // The name is copied into both the rule and the lambda, so it must not be moved here. A
        // tree without "applied" gets a null there, which push_back turns into an array; the list
        // then shows which rules ran and in what order.
        return {name, std::move(version), [name](Json& tree) { tree["applied"].push_back(name); }};
    }

    fs::path dir_;
};

// Parts are compared as numbers: as text, "1.0.11" would sort before "1.0.9" because '1' is less
// than '9'. Empty text, an empty part and a suffix such as "-beta" give no version at all.
TEST_F(MigrationEngineTest, VersionsCompareNumerically) {
    EXPECT_EQ(parseConfigVersion("1.0.11"), (std::vector<unsigned>{1, 0, 11}));
    EXPECT_FALSE(parseConfigVersion(""));
    EXPECT_FALSE(parseConfigVersion("1..2"));
    EXPECT_FALSE(parseConfigVersion("1.0-beta"));
    EXPECT_GT(compareConfigVersions({1, 0, 11}, {1, 0, 9}), 0);
    EXPECT_LT(compareConfigVersions({1, 0, 11}, {1, 1, 0}), 0);
    // Missing trailing parts count as zero, so versions of different length can still be equal.
    EXPECT_EQ(compareConfigVersions({2, 0}, {2, 0, 0}), 0);
}

TEST_F(MigrationEngineTest, AppliesOnlyRulesAboveTheStoredVersion) {
    // A tree of configuration version 1.0.11 never received the 1.0.9 rule; the 1.1.0 rule
    // repeats its work.
    store("1.0.11", {{"a", 1}});
    // From 1.0.11, r1 (1.0.8) and r2 (1.0.9) lie below and are skipped, while r3 (1.1.0) and r4
    // (2.0.0) lie above and run. The version reached is that of the last rule.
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
    // The ordered JSON type keeps insertion order, so comparing the dumped text also checks that
    // existing keys stay in front of added ones.
    EXPECT_EQ(document["config"].dump(), R"({"a":1,"applied":["r3","r4"]})");
}

// The stored version equals the highest rule's, so there is nothing to run: the file must stay the
// same byte for byte, and not even a log file may appear.
TEST_F(MigrationEngineTest, CurrentConfigurationIsLeftAlone) {
    // Stored as false on purpose. With the default true, the check further down could not tell a
    // kept verdict from a freshly computed one.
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

// A failed rule stops the run where the rules before it left the tree: the next start tries
// again from the failed rule, and once it passes the migration completes.
TEST_F(MigrationEngineTest, FailedRuleStopsAtTheVersionBeforeItAndTheNextStartTriesAgain) {
    store("1.0.0", {{"a", 1}});
    const auto original = readFile(configPath());
    // Captured by reference in the failing rule, so flipping it later lets the very same rule set
    // pass.
    bool repaired = false;
    bool loggerSet = false;
    MigrationRuleSet rules{
        .rules = {marker("r1", "1.0.1"),
                  {"broken", "1.0.2",
                   [&repaired](Json& tree) {
                       // Changed before the throw, so the test can see that a failed rule's
                       // half-done work is dropped: "half" must not show up in the saved tree.
                       tree["half"] = true;
                       if (!repaired) throw std::runtime_error("'x' is not a section but string");
                   }},
                  marker("r3", "1.0.3")},
        .setLogger = [&loggerSet](std::shared_ptr<LoggerLike> logger) { loggerSet = logger != nullptr; }};
    // The first start goes from 1.0.0 through r1 to 1.0.1 and fails at "broken". The second begins
    // at 1.0.1, so "broken" is the first rule due and fails at once. Both must end in the same
    // document, with r1 listed once.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const auto result = runConfigMigration(configPath(), rules, logPath());
        EXPECT_TRUE(loggerSet);
        EXPECT_FALSE(result.fullyMigrated);
        // A failed rule still leads to a save, because the progress of the rules before it is kept
        // along with the notice.
        EXPECT_TRUE(result.saved);
        EXPECT_EQ(result.toVersion, "1.0.1");
        EXPECT_EQ(result.failedRules, (std::vector<std::string>{"broken"}));
        const Json document = stored();
        EXPECT_EQ(document["config"].dump(), R"({"a":1,"applied":["r1"]})");
        EXPECT_EQ(document["version"], "1.0.1");
        EXPECT_EQ(document["fullyMigrated"], false);
        EXPECT_NE(result.notice.find("stopped at version 1.0.1: rule broken failed"), std::string::npos)
            << result.notice;
        EXPECT_EQ(document["notice"], result.notice);
    }
    // The file before the migration is kept, once for each version it had.
    EXPECT_EQ(readFile(dir_ / "chargebox.json.1.0.0"), original);
    EXPECT_TRUE(fs::exists(dir_ / "chargebox.json.1.0.1"));
    // The "-1" suffix is what a second copy under a taken name gets, so its absence shows that
    // 1.0.1 was copied once.
    EXPECT_FALSE(fs::exists(dir_ / "chargebox.json.1.0.1-1"));
    // Masking with perms::all leaves the nine read, write and execute bits. Exactly owner read and
    // write may remain, as the configuration can hold passwords and keys.
    EXPECT_EQ(fs::status(dir_ / "chargebox.json.1.0.0").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto texts = logTexts();
    // The log line carries the exception's own text after the rule's name.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Migration rule broken failed: 'x' is not a section but string"),
              texts.end());

    // The third start resumes at 1.0.1 with "broken" and r3. "broken" sets "half" but appends no
    // name, so the list reads r1, r3, and "half" comes after it in the tree.
    repaired = true;
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_EQ(result.appliedRules, (std::vector<std::string>{"broken", "r3"}));
    EXPECT_EQ(result.notice, "");
    const Json document = stored();
    EXPECT_EQ(document["config"].dump(), R"({"a":1,"applied":["r1","r3"],"half":true})");
    EXPECT_EQ(document["version"], "1.0.3");
    EXPECT_EQ(document["fullyMigrated"], true);
    // A completed migration removes the notice key altogether instead of storing an empty text.
    EXPECT_FALSE(document.contains("notice"));
}

// An unreadable file (empty, cut short, not JSON) is kept aside owner-only and replaced by its
// backup where one can be read, else by the defaults of this software's version; either way
// with a notice, told at this start only.
TEST_F(MigrationEngineTest, UnreadableFileIsRestoredFromItsBackupOrStartsFromTheDefaultsWithANotice) {
    // Its version equals the highest rule's, so a restored backup needs no rule and the list of
    // applied rules stays empty.
    const std::string good = Json{{"version", "2.0.0"}, {"fullyMigrated", true}, {"config", {{"kept", 7}}}}.dump(4);
    const struct {
        const char* name;
        std::string content;
    } unreadable[] = {{"empty", ""}, {"truncated", good.substr(0, good.size() / 2)}, {"not JSON", "\x01\x02 garbage"}};
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0"), marker("r2", "2.0.0")}};
    for (const bool backup : {true, false}) {
        for (const auto& c : unreadable) {
            SCOPED_TRACE(std::string(c.name) + (backup ? ", with backup" : ", without backup"));
            // SetUp runs once per test, not once per round. Without this, the previous round's
            // files would remain, and the damaged file could not be expected under the first free
            // name, corrupt-1.
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            // Written before its mode was owner-only.
            writeFileAtomic(configPath(), c.content, PLAIN_FILE_MODE);
            if (backup) writeFileAtomic(dir_ / "chargebox.json.backup", good, SECRET_FILE_MODE);
            const auto result = runConfigMigration(configPath(), rules, logPath());
            EXPECT_TRUE(result.fullyMigrated);
            EXPECT_TRUE(result.saved);
            EXPECT_TRUE(result.appliedRules.empty());
            const Json document = stored();
            // Defaults also count as the software's own version, 2.0.0 here, so no rule runs over
            // the empty tree.
            EXPECT_EQ(document["version"], "2.0.0");
            EXPECT_EQ(document["config"].dump(), backup ? R"({"kept":7})" : "{}");
            const std::string expected = backup ? "restored from the backup" : "started from its defaults";
            EXPECT_NE(result.notice.find(expected), std::string::npos) << result.notice;
            EXPECT_EQ(document["notice"], result.notice);
            const auto aside = dir_ / "chargebox.json.corrupt-1";
            // The damaged bytes are kept exactly as found, even when there are none.
            EXPECT_EQ(readFile(aside), c.content);
            EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_NE(result.notice.find(aside.string()), std::string::npos);
            const auto texts = logTexts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), result.notice), texts.end());

            // The second start finds a readable file and has no rule to run, yet it must rewrite
            // the document to drop the notice while leaving the tree alone.
            const auto again = runConfigMigration(configPath(), rules, logPath());
            EXPECT_EQ(again.notice, "");
            EXPECT_FALSE(stored().contains("notice"));
            EXPECT_EQ(stored()["config"].dump(), backup ? R"({"kept":7})" : "{}");
        }
    }
}

// An unreadable file without a readable backup comes back from the copy the engine kept before
// its last migration (the newest of them), and that copy is migrated again; only where no kept
// copy reads either does the charger start from its defaults.
TEST_F(MigrationEngineTest, UnreadableFileWithoutBackupIsRestoredFromTheCopyKeptBeforeItsMigration) {
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0"), marker("r2", "2.0.0")}};
    const struct {
        const char* name;
        std::string content;
    } unreadable[] = {{"empty", ""}, {"truncated", R"({"version": "2.0.0", "config": {"ke)"}, {"not JSON", "\x01 garbage"}};
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        // Rebuilding the folder in each round gives the same two kept copies and frees the name
        // corrupt-1.
        fs::create_directories(dir_);
        // An older release's bare tree, then a document of version 1.0.0: two kept copies.
        writeFileAtomic(configPath(), Json{{"bare", true}}.dump());
        // Runs with r1 alone so that the bare tree is kept as unversioned. The fatal assertions
        // stop the test if this groundwork fails, since the checks after it would mean nothing.
        ASSERT_TRUE(runConfigMigration(configPath(), MigrationRuleSet{.rules = {marker("r1", "1.0.0")}}, logPath())
                        .fullyMigrated);
        // Replaces the migrated bare tree with an unrelated document, so "kept" or "bare" in a
        // result tells which copy it came from.
        store("1.0.0", {{"kept", 7}});
        ASSERT_TRUE(runConfigMigration(configPath(), rules, logPath()).fullyMigrated);
        ASSERT_TRUE(fs::exists(dir_ / "chargebox.json.unversioned"));
        ASSERT_TRUE(fs::exists(dir_ / "chargebox.json.1.0.0"));
        writeFileAtomic(configPath(), c.content);

        const auto result = runConfigMigration(configPath(), rules, logPath());
        EXPECT_TRUE(result.fullyMigrated);
        // The restored copy is of version 1.0.0, so r1 is not due again and r2 alone runs.
        EXPECT_EQ(result.appliedRules, (std::vector<std::string>{"r2"}));
        const Json document = stored();
        EXPECT_EQ(document["version"], "2.0.0");
        EXPECT_EQ(document["config"].dump(), R"({"kept":7,"applied":["r2"]})");
        EXPECT_NE(result.notice.find("restored from " + (dir_ / "chargebox.json.1.0.0").string()), std::string::npos)
            << result.notice;
        EXPECT_EQ(document["notice"], result.notice);
        EXPECT_EQ(readFile(dir_ / "chargebox.json.corrupt-1"), c.content);
        EXPECT_FALSE(fs::exists(dir_ / "chargebox.json.1.0.0-1")) << "no further copy of the restored one";
        const auto texts = logTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), result.notice), texts.end());
    }
    // The newest copy unreadable as well: the next one back, here the bare tree, migrated from the start.
    writeFileAtomic(dir_ / "chargebox.json.1.0.0", "{");
    writeFileAtomic(configPath(), "");
    const auto older = runConfigMigration(configPath(), rules, logPath());
    // The bare tree names no version, so both rules run from the beginning.
    EXPECT_EQ(older.appliedRules, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(stored()["config"].dump(), R"({"bare":true,"applied":["r1","r2"]})");
    // No copy reads: the defaults, as before.
    writeFileAtomic(dir_ / "chargebox.json.unversioned", "");
    writeFileAtomic(configPath(), "");
    const auto none = runConfigMigration(configPath(), rules, logPath());
    EXPECT_EQ(stored()["config"].dump(), "{}");
    EXPECT_NE(none.notice.find("started from its defaults"), std::string::npos) << none.notice;
}

// A file of a newer software version (a downgrade) is loaded as it is, with a warning naming both
// versions.
TEST_F(MigrationEngineTest, NewerVersionIsLoadedWithAWarningNamingBothVersions) {
    store("9.0.0", {{"a", 1}});
    // The software's own version is taken from the highest rule, 2.0.2, and 9.0.0 lies above it.
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0"), marker("r2", "2.0.2")}};
    const auto result = runConfigMigration(configPath(), rules, logPath());
    // A newer file counts as migrated: the warning is kept in the document and logged, but the
    // tree and its version stay as they were.
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_TRUE(result.appliedRules.empty());
    EXPECT_NE(result.notice.find("version 9.0.0, newer than this software's 2.0.2"), std::string::npos)
        << result.notice;
    EXPECT_EQ(stored()["config"].dump(), R"({"a":1})");
    EXPECT_EQ(stored()["version"], "9.0.0");
    EXPECT_EQ(stored()["notice"], result.notice);
    const auto log = readFile(logPath()).value_or("");
    EXPECT_NE(log.find(" WARNING " + result.notice + "\n"), std::string::npos) << log;
}

TEST_F(MigrationEngineTest, MissingFileRunsEveryRuleAndLogIsAppended) {
    // Only 12 characters long, so logTexts would throw on it; this test searches the raw log text
    // instead.
    writeFileAtomic(logPath(), "earlier line\n");
    MigrationRuleSet rules{.rules = {marker("r1", "1.0.0")}};
    fs::path prepared;
    // Records the path given to the hook, which must be the configuration path even though no file
    // exists there yet.
    rules.prepare = [&prepared](const fs::path& path) { prepared = path; };
    const auto result = runConfigMigration(configPath(), rules, logPath());
    EXPECT_TRUE(result.fullyMigrated);
    EXPECT_EQ(prepared, configPath());
    EXPECT_EQ(stored()["config"].dump(), R"({"applied":["r1"]})");
    const auto log = *readFile(logPath());
    // Searching backwards from position 0 can match only at the start, so this checks that the old
    // line is still first.
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(log.find(" INFO    Configuration migrated to version 1.0.0\n"), std::string::npos);
}

TEST_F(MigrationEngineTest, VersionOfTheDistributedTreeIsUsedWhenTheFileHasNone) {
    store("", {{"_version", "2.0.0"}});
    MigrationRuleSet rules{.rules = {marker("old", "1.0.0"), marker("new", "2.0.1")}};
    EXPECT_EQ(runConfigMigration(configPath(), rules, logPath()).appliedRules, (std::vector<std::string>{"new"}));
}

// A version that cannot be parsed gives no place to start from, so no rule may run. The file is
// still rewritten: it was stored with the flag true and must now hold false, with a single log
// line.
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
    // The spaces after the colons matter: the engine's own output would differ from this text, so
    // an equal copy proves the original bytes were kept.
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
    // The whole log is compared, so the order counts too: the start, the copy being kept, then the
    // success. A missing version is written as None.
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
    // Takes the usual name of the copy, so the new one has to move on to the "-1" suffix instead
    // of overwriting it.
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
    // The rule itself succeeds; the save is what fails, so the result must report neither saved
    // nor migrated, and the old file must survive the attempt.
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.fullyMigrated);
    EXPECT_EQ(readFile(configPath()), before);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    EXPECT_EQ(logTexts().back(), "The migrated configuration could not be written to " + configPath().string());
}

// Versions must rise strictly, so two equal ones are rejected, as is one that cannot be parsed.
// Unlike a failing rule, which ends up in the result, a bad rule set throws out of the call, here
// even with no configuration file present.
TEST_F(MigrationEngineTest, RuleVersionsMustAscend) {
    MigrationRuleSet rules{.rules = {marker("a", "1.0.1"), marker("b", "1.0.1")}};
    EXPECT_THROW(runConfigMigration(configPath(), rules, logPath()), std::invalid_argument);
    rules.rules = {marker("a", "x")};
    EXPECT_THROW(runConfigMigration(configPath(), rules, logPath()), std::invalid_argument);
}

}  // namespace
}  // namespace framework
