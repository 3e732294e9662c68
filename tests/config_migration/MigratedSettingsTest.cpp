// Stored configurations of older releases migrated with the whole rule chain and then read
// through the readers that use the settings at run time: the OCPP client's (authorization key and
// how it is read), the price manager's (energy price, limit without cardholder verification) and
// the extension temperature control's (its switch and sensors). Also a file of this layout that
// holds those settings only at their former places.

#include "config/migration/Pravolt.hpp"
#include "cpc/PriceManager.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/io/AtomicFile.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace config {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(CHARGER_SOURCE_DIR) / "tests" / "config_migration" / "data";

// Stores and migrates an old file, then opens the same path with the run-time readers. This
// catches a rule that writes a setting to one place while its reader looks in another, which a
// comparison of trees would not show.
class MigratedSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("settings-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path configPath() const { return dir_ / "chargebox.json"; }

    // Writes `input` as an older release stored it (bare tree for no version) and migrates it.
    framework::MigrationResult migrate(const std::string& input, const std::string& version) {
        const Json tree = Json::parse(*framework::readFile(kData / input));
        const Json document =
            version.empty() ? tree : Json{{"version", version}, {"fullyMigrated", true}, {"config", tree}};
        framework::writeFileAtomic(configPath(), document.dump(4));
        // Fails if the file is already there, so a test that migrates more than once has to empty
        // the directory in between.
        fs::copy_file(kData / "POWERSINK_config.json", dir_ / "POWERSINK_config.json");
        return framework::runConfigMigration(configPath(), Pravolt::ruleSet(), dir_ / "Migration.log");
    }

    // The settings as the running software sees them. A key that is not set is nullopt, which
    // differs from an empty text.
    struct Read {
        std::optional<std::string> key;
        std::string interpretation;
        double energyPrice;
        double cvmFreeLimit;
        bool extensionEnabled;
        std::vector<std::string> sensors;
    };
    // Opens a new store on the file with each call, so the values come from disk and not from what
    // an earlier store had in memory. A file need not exist; the readers then give their defaults.
    Read readThroughTheReaders() {
        framework::Config store(loop_, framework::Role::CHARGEBOX, configPath());
        const ocpp::OCPPConfiguration ocpp(store);
        cpc::PriceManager prices(store);
        // Has to run before the price table is asked for, as it builds the tariffs that the table
        // is taken from.
        prices.checkAndBuildTariffConfig();
        const auto table = prices.getPriceTable("Plug0");
        const utils::ExtensionTempControl extension(loop_, store, {});
        return {ocpp.authorizationKey(),
                ocpp.keyInterpretation(),
                table->tariff.at("energyPrice").get<double>(),
                table->cvmFreeLimit,
                utils::ExtensionTempControl::enabled(store),
                extension.sensors()};
    }

    // The store and the temperature control need a loop to refer to; the tests here never run it
    // themselves.
    framework::Loop loop_{framework::Loop::Mode::Virtual};
    fs::path dir_;
};

TEST_F(MigratedSettingsTest, EveryOldFileIsReadWhereItsRulesWroteIt) {
    struct Case {
        std::string input;
        std::string version;
        Read expected;
    };
    // Expected values cover both ways of reading a key: the older file ends with a hexadecimal
    // one, the newer with a plain text read as utf-8.
    const Case cases[] = {
        {"chargebox_3_6.json", "",
         {"00112233445566778899aabbccddeeff", "hexadecimal", 0.39, 50.0, true, {"Sensor0", "Sensor1"}}},
        // The 4.4 file gives no limit: none.
        {"chargebox_4_4.json", "1.1.13", {"not:hex", "utf-8", 0.45, 0.0, true, {"Sensor0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Without this the second case would find the first one's cabinet file and its copy would
        // fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Stops on an incomplete migration, since the values read after it would say nothing about
        // the rules.
        ASSERT_TRUE(migrate(c.input, c.version).fullyMigrated);
        const Read read = readThroughTheReaders();
        EXPECT_EQ(read.key, c.expected.key);
        EXPECT_EQ(read.interpretation, c.expected.interpretation);
        EXPECT_DOUBLE_EQ(read.energyPrice, c.expected.energyPrice);
        EXPECT_DOUBLE_EQ(read.cvmFreeLimit, c.expected.cvmFreeLimit);
        EXPECT_EQ(read.extensionEnabled, c.expected.extensionEnabled);
        EXPECT_EQ(read.sensors, c.expected.sensors);
    }
}

TEST_F(MigratedSettingsTest, AFileOfThisLayoutIsReadAtTheFormerPlacesUntilTheSettingsAreWrittenAgain) {
    // The settings sit at their former places, yet the document below is marked 2.0.2 and fully
    // migrated. No migration is run here, so the values can be found only if the readers
    // themselves fall back to those places.
    const Json former = {
        {"OCPP",
         {{"ConnectionParameters", {{"KeyInterpretation", "utf-8"}}},
          {"ConfigurationParameters", {{"AuthorizationKey", "former-key-text"}}}}},
        {"Dispenser", {{"Pricing", {{"EnergyPrice", 0.29}, {"CvmFreeLimit", 25}}}}},
        {"Device", {{"ExtensionTemp", {{"Enable", true}, {"Sensor3", {{"Type", "NTC B3988-R10000"}}}}}}}};
    framework::writeFileAtomic(configPath(),
                               Json{{"version", "2.0.2"}, {"fullyMigrated", true}, {"config", former}}.dump());
    Read read = readThroughTheReaders();
    EXPECT_EQ(read.key, "former-key-text");
    EXPECT_EQ(read.interpretation, "utf-8");
    EXPECT_DOUBLE_EQ(read.energyPrice, 0.29);
    EXPECT_DOUBLE_EQ(read.cvmFreeLimit, 25.0);
    EXPECT_TRUE(read.extensionEnabled);
    EXPECT_EQ(read.sensors, std::vector<std::string>{"Sensor3"});

    // Written again, at their places, the settings are read there; the key leaves its former place.
    {
        // The block ends the store's life before the file is opened again below.
        framework::Config store(loop_, framework::Role::CHARGEBOX, configPath());
        ocpp::OCPPConfiguration ocpp(store);
        ocpp.setOCPPConfigEntry("AuthorizationKey", std::string("00ff00ff00ff00ff00ff00ff00ff00ff"));
        ocpp.setOCPPConfigEntry("KeyInterpretation", std::string("hexadecimal"));
        store.setValue("Dispenser/Pricing/Tariff1/ElectricityPrice", 0.5);
        // A zero counts as a value that is set: it must win over the former limit of 25 and not be
        // taken for a missing one. The false written for the switch below must win over the former
        // true in the same way.
        store.setValue("Dispenser/Pricing/cvmFreeLimit", 0);
        store.setValue("System/ExtensionTemp/Enable", false);
        // Writes the changes to the file; the next read opens a store of its own and would
        // otherwise see the former values.
        ASSERT_TRUE(store.flush());
    }
    read = readThroughTheReaders();
    EXPECT_EQ(read.key, "00ff00ff00ff00ff00ff00ff00ff00ff");
    EXPECT_EQ(read.interpretation, "hexadecimal");
    EXPECT_DOUBLE_EQ(read.energyPrice, 0.5);
    EXPECT_DOUBLE_EQ(read.cvmFreeLimit, 0.0);
    EXPECT_FALSE(read.extensionEnabled);
    const auto file = framework::readFile(configPath()).value_or("");
    // Searches the raw text, because a reader would not reveal an old key that is still stored but
    // no longer used.
    EXPECT_EQ(file.find("former-key-text"), std::string::npos);
    // The blank after the colon belongs to the indented form of the file; in a compact dump this
    // text would match nothing.
    EXPECT_EQ(file.find("\"KeyInterpretation\": \"utf-8\""), std::string::npos);
}

// No file is written before reading, so this shows what the readers give for an empty store: no
// key, but still an interpretation, and a price table with zero prices.
TEST_F(MigratedSettingsTest, ANewChargerReadsTheDefaults) {
    const Read read = readThroughTheReaders();
    EXPECT_EQ(read.key, std::nullopt);
    EXPECT_EQ(read.interpretation, "hexadecimal");
    EXPECT_DOUBLE_EQ(read.energyPrice, 0.0);
    EXPECT_DOUBLE_EQ(read.cvmFreeLimit, 0.0);
    EXPECT_FALSE(read.extensionEnabled);
    EXPECT_TRUE(read.sensors.empty());
}

}  // namespace
}  // namespace config
