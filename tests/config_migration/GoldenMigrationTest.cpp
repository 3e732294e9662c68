// Whole migrations of stored configurations against golden files in data/: the migrated tree
// (key order compared) and the Migration.log lines (time stamps left out, the temporary
// directory written as <configdir>). CHARGER_UPDATE_GOLDEN=1 rewrites the golden files.

#include "config/migration/Pravolt.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/io/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace config {
namespace {

namespace fs = std::filesystem;

// Lies in the source tree, so a run that rewrites golden files changes the files there directly.
const fs::path kData = fs::path(CHARGER_SOURCE_DIR) / "tests" / "config_migration" / "data";

// Throws for a file that cannot be read, so a missing golden file ends the test with its path
// instead of being compared as empty text.
std::string readText(const fs::path& path) {
    const auto text = framework::readFile(path);
    if (!text) throw std::runtime_error("missing " + path.string());
    return *text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as that would match at
    // every position without end.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Runs the migration engine on real files in a directory of its own. The helpers write the stored
// document, run the rules and read everything back from disk, so the tests judge what a next start
// would find.
class GoldenMigrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test name and process id keep runs side by side apart. The directory is cleared
        // first because an earlier run that was cut off may have left files under the same name.
        dir_ = fs::path(::testing::TempDir()) /
               ("golden-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What one run left behind: the engine's own result, the whole stored document with its
    // version fields (the settings are under "config"), and the normalised log.
    struct Outcome {
        framework::MigrationResult result;
        Json document;
        std::string log;
    };

    // The input is a file name in the data directory. An empty version stands for a file from
    // before versioned documents.
    Outcome migrate(const std::string& input, const std::string& version, const framework::MigrationRuleSet& rules,
                    bool withPowerSink, framework::Role role = framework::Role::CHARGEBOX) {
        return migrateTree(Json::parse(readText(kData / input)), version, rules, withPowerSink, role);
    }
    // Takes a tree already in memory, so a test can change values before they are stored. With the
    // cabinet file requested, the directory must not hold one yet: copy_file without options fails
    // on an existing target.
    Outcome migrateTree(const Json& tree, const std::string& version, const framework::MigrationRuleSet& rules,
                        bool withPowerSink, framework::Role role = framework::Role::CHARGEBOX) {
        const auto configPath = dir_ / "chargebox.json";
        // Releases before the versioned document stored the bare tree.
        const Json document =
            version.empty() ? tree : Json{{"version", version}, {"fullyMigrated", true}, {"config", tree}};
        framework::writeFileAtomic(configPath, document.dump(4));
        if (withPowerSink) fs::copy_file(kData / "POWERSINK_config.json", dir_ / "POWERSINK_config.json");
        Outcome outcome;
        outcome.result = framework::runConfigMigration(configPath, rules, dir_ / "Migration.log", {.role = role});
        // Read again from disk, since the engine rewrites the file in place and this is the form
        // that counts.
        outcome.document = Json::parse(readText(configPath));
        std::istringstream lines(readText(dir_ / "Migration.log"));
        for (std::string line; std::getline(lines, line);) {
            // Cuts the time stamp, the first 24 characters of each line; substr throws if a line
            // is shorter. The directory has the process id in its name and would otherwise differ
            // from run to run.
            outcome.log += replaceAll(line.substr(24), dir_.string(), "<configdir>") + "\n";
        }
        return outcome;
    }

    // Compares with, or (CHARGER_UPDATE_GOLDEN=1) rewrites, a golden file.
    static void expectGolden(const std::string& actual, const std::string& goldenName) {
        const auto path = kData / goldenName;
        // In rewrite mode the function returns without comparing, so this check passes whatever
        // the migration produced. A value other than 1 leaves the comparison on.
        if (const char* update = std::getenv("CHARGER_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
            framework::writeFileAtomic(path, actual);
            return;
        }
        EXPECT_EQ(actual, readText(path)) << "golden file " << goldenName;
    }

    fs::path dir_;
};

TEST_F(GoldenMigrationTest, ChargeBoxTreeWithPowerSinkFileMovesToTheDistributedLayout) {
    const auto outcome = migrate("chargebox_4_4.json", "1.1.13", Pravolt::ruleSet(), true);
    EXPECT_TRUE(outcome.result.fullyMigrated);
    // From 1.1.13 just these three rules are due; the older ones are skipped by version.
    EXPECT_EQ(outcome.result.appliedRules,
              (std::vector<std::string>{"migrateToTarn_4_5_x", "migrateMarrickPU_4_5_x", "migrateOcppKeyInterpretation_4_5_x"}));
    EXPECT_EQ(outcome.document["version"], "2.0.2");
    EXPECT_EQ(outcome.document["fullyMigrated"], true);
    // Two versions exist side by side: the document's, which the engine raises to 2.0.2, and this
    // one inside the tree, which the move to the distributed layout sets to 2.0.0.
    EXPECT_EQ(outcome.document["config"]["_version"], "2.0.0");
    expectGolden(outcome.document["config"].dump(4) + "\n", "chargebox_4_4.migrated.json");
    expectGolden(outcome.log, "chargebox_4_4.Migration.log");
}

// A power-cabinet file cut short fails the move to the distributed layout: the file stays in the
// old layout at its version, marked as not migrated, and once the cabinet file is repaired the
// next start migrates it as if nothing had failed.
TEST_F(GoldenMigrationTest, AFailedRuleLeavesAFileTheNextStartMigratesOnceRepaired) {
    const std::string powerSink = readText(kData / "POWERSINK_config.json");
    // Half of the text is no longer valid JSON, which makes the rule reading it throw.
    framework::writeFileAtomic(dir_ / "POWERSINK_config.json", powerSink.substr(0, powerSink.size() / 2));
    // The last argument is false because the broken cabinet file is already in place; true would
    // try to copy the good one over it.
    const auto failed = migrate("chargebox_4_4.json", "1.1.13", Pravolt::ruleSet(), false);
    EXPECT_FALSE(failed.result.fullyMigrated);
    // The two later rules are not listed as failed. The stored version stays at 1.1.13, so the
    // next run starts again with this same rule.
    EXPECT_EQ(failed.result.failedRules, (std::vector<std::string>{"migrateToTarn_4_5_x"}));
    EXPECT_EQ(failed.document["version"], "1.1.13");
    EXPECT_EQ(failed.document["fullyMigrated"], false);
    EXPECT_EQ(failed.document["config"], Json::parse(readText(kData / "chargebox_4_4.json")));
    EXPECT_NE(failed.log.find("Migration rule migrateToTarn_4_5_x failed"), std::string::npos) << failed.log;

    framework::writeFileAtomic(dir_ / "POWERSINK_config.json", powerSink);
    // Runs on the file the failed attempt left, not on a fresh copy, so a half-changed tree would
    // show up in the comparison with the golden file below.
    const auto repaired = framework::runConfigMigration(dir_ / "chargebox.json", Pravolt::ruleSet(), dir_ / "Migration.log");
    EXPECT_TRUE(repaired.fullyMigrated);
    EXPECT_EQ(repaired.appliedRules,
              (std::vector<std::string>{"migrateToTarn_4_5_x", "migrateMarrickPU_4_5_x", "migrateOcppKeyInterpretation_4_5_x"}));
    const Json document = Json::parse(readText(dir_ / "chargebox.json"));
    EXPECT_EQ(document["version"], "2.0.2");
    EXPECT_EQ(document["fullyMigrated"], true);
    EXPECT_EQ(document["config"]["Dispenser"]["Plugs"]["ConfiguredPlugs"], Json::parse(R"(["Plug0", "Plug1", "Plug2"])"));
    EXPECT_EQ(document["config"].dump(4) + "\n", readText(kData / "chargebox_4_4.migrated.json"));
}

// Values of old files that a rule cannot take as they stand: a number where a text belongs is
// taken as its digits, as the software that wrote it read it; a value no rule can take is left
// out with its key in the log. Either way the rest of the file migrates to the current version.
TEST_F(GoldenMigrationTest, OddValuesOfAnOldFileAreTakenOrLeftOutAndTheRestMigrates) {
    using Path = std::vector<std::string>;
    const Path key{"OCPP", "ConfigurationParameters", "SecurityParameters", "AuthorizationKey"};
    const Path interpretation{"OCPP", "ConfigurationParameters", "SecurityParameters", "KeyInterpretation"};
    // One odd value put at a path of a stored file, and how the outcome then differs from that
    // file's golden tree. An empty logged text means that no message is looked for.
    struct Row {
        const char* name;
        const char* file;
        const char* version;
        Path at;
        Json odd;
        // The golden migrated tree with these values (null: left out).
        std::vector<std::pair<Path, Json>> changes;
        std::string logged;
    };
    // The number 98765432 is kept as the text "98765432" and read as hexadecimal; a boolean key is
    // removed, though its interpretation is still set. The modem case logs
    // Interfaces/MobileBroadband although the input said GPRS, because an earlier rule has already
    // renamed the section by the time the value is refused.
    const std::vector<Row> rows{
        {"numeric key", "chargebox_4_4", "1.1.13", key, 98765432,
         {{key, "98765432"}, {interpretation, "hexadecimal"}}, ""},
        {"boolean key", "chargebox_4_4", "1.1.13", key, true,
         {{key, nullptr}, {interpretation, "hexadecimal"}},
         "OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey cannot be migrated and is left out"},
        {"text for a section", "chargebox_4_4", "1.1.13", {"OCPP", "ConfigurationParameters", "SecurityParameters"},
         "x", {{{"OCPP", "ConfigurationParameters", "SecurityParameters"}, nullptr}},
         "OCPP/ConfigurationParameters/SecurityParameters cannot be migrated and is left out"},
        {"modem technology list", "chargebox_3_6", "", {"Interfaces", "GPRS", "Technology"}, Json::array({"LTE"}),
         {{{"System", "MobileBroadband", "Technology"}, nullptr}},
         "Interfaces/MobileBroadband/Technology cannot be migrated and is left out"},
    };
    // Walks down by key and returns the node itself, so the caller can assign to it. On a section,
    // operator[] adds a missing key, so a mistyped path would grow the tree instead of failing.
    const auto at = [](Json& tree, const Path& path) -> Json& {
        Json* node = &tree;
        for (const auto& part : path) node = &(*node)[part];
        return *node;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json tree = Json::parse(readText(kData / (std::string(row.file) + ".json")));
        at(tree, row.at) = row.odd;
        // Each row needs an empty directory: the cabinet file is copied anew, and the log must
        // hold this row's lines alone.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const auto outcome = migrateTree(tree, row.version, Pravolt::ruleSet(), true);
        // An odd value must not count as a failed rule; otherwise the file would stay at its old
        // version and be tried again at each start.
        EXPECT_TRUE(outcome.result.fullyMigrated) << outcome.log;
        EXPECT_TRUE(outcome.result.failedRules.empty()) << outcome.log;
        EXPECT_EQ(outcome.document["version"], "2.0.2");
        EXPECT_EQ(outcome.document["fullyMigrated"], true);
        Json expected = Json::parse(readText(kData / (std::string(row.file) + ".migrated.json")));
        // Turns the golden tree into the expected one, so each row states just its differences.
        for (const auto& [path, value] : row.changes) {
            if (!value.is_null()) {
                at(expected, path) = value;
                continue;
            }
            // Removing a key has to be done on the section that holds it, hence the path without
            // its last part.
            Path parent(path.begin(), path.end() - 1);
            at(expected, parent).erase(path.back());
        }
        EXPECT_EQ(outcome.document["config"], expected);
        if (!row.logged.empty()) {
            EXPECT_NE(outcome.log.find(row.logged), std::string::npos) << outcome.log;
        }
        // Checked for every row, though only the numeric key row stores this number: taking a
        // number as text must not bring it into a message.
        EXPECT_EQ(outcome.log.find("98765432"), std::string::npos) << "a key reached the log";
    }
}

TEST_F(GoldenMigrationTest, OldestTreeRunsTheWholeChain) {
    const auto outcome = migrate("chargebox_3_6.json", "", Pravolt::ruleSet(), true);
    EXPECT_TRUE(outcome.result.fullyMigrated);
    // A tree without a version starts before the first rule, so the number applied must equal the
    // number of rules there are.
    EXPECT_EQ(outcome.result.appliedRules.size(), Pravolt::rules().size());
    EXPECT_EQ(outcome.document["version"], "2.0.2");
    expectGolden(outcome.document["config"].dump(4) + "\n", "chargebox_3_6.migrated.json");
    expectGolden(outcome.log, "chargebox_3_6.Migration.log");
    // The bare original is kept beside the migrated document.
    EXPECT_EQ(Json::parse(readText(dir_ / "chargebox.json.unversioned")), Json::parse(readText(kData / "chargebox_3_6.json")));
    // Secrets never reach the log.
    EXPECT_EQ(outcome.log.find("sim-secret"), std::string::npos);
    EXPECT_EQ(outcome.log.find("00112233445566778899aabbccddeeff"), std::string::npos);
    EXPECT_EQ(outcome.log.find("pbkdf2"), std::string::npos);
}

// The migrated file is stored at the current version, so a second start finds no rule due. The
// dumps are compared to catch a change in key order as well as in values.
TEST_F(GoldenMigrationTest, SecondRunChangesNothing) {
    const auto first = migrate("chargebox_3_6.json", "", Pravolt::ruleSet(), true);
    const auto again = framework::runConfigMigration(dir_ / "chargebox.json", Pravolt::ruleSet(), dir_ / "Migration.log");
    EXPECT_TRUE(again.appliedRules.empty());
    EXPECT_EQ(Json::parse(readText(dir_ / "chargebox.json")).dump(), first.document.dump());
}

TEST_F(GoldenMigrationTest, MeterConfigurationGetsTheMeterListRuleOnly) {
    // Uses the meter rule set together with the METER role, and no cabinet file. The charge box
    // rules must not touch this kind of file.
    const auto outcome = migrate("meter_old.json", "", Pravolt::meterRuleSet(), false, framework::Role::METER);
    EXPECT_TRUE(outcome.result.fullyMigrated);
    EXPECT_EQ(outcome.result.appliedRules, (std::vector<std::string>{"migrateOstmireMetersType"}));
    expectGolden(outcome.document["config"].dump(4) + "\n", "meter_old.migrated.json");
    expectGolden(outcome.log, "meter_old.Migration.log");
}

}  // namespace
}  // namespace config
