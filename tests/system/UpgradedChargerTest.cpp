// The whole dev charger on the configuration of an older release: a charger of the old charge-box
// layout (with its power-cabinet file beside it) brought to this release by the launcher's
// migration rules boots at a central system that requires Basic authentication with the key of
// that file.

#include "system/CentralSystemTest.hpp"

#include "config/migration/Pravolt.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/io/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kOldFiles = fs::path(CHARGER_SOURCE_DIR) / "tests/config_migration/data";
// The authorization key of the old file ("not:hex": marked hexadecimal but no hex, so taken as
// utf-8), as the central system reports the password's bytes.
constexpr std::string_view kKeyHex = "6e6f743a686578";

class UpgradedCharger : public system_tests::CentralSystemTest {
  protected:
    UpgradedCharger()
        : CentralSystemTest("upgraded", {{"passwordHex", std::string(kKeyHex)}}) {}

    // The old release's document in the devroot, migrated as the launcher migrates it, with this
    // charger's own ports (the old layout has no place for them).
    void installOldConfiguration() {
        const auto dir = charger_.root() / "data/config";
        fs::create_directories(dir);
        auto tree = nlohmann::ordered_json::parse(*framework::readFile(kOldFiles / "chargebox_4_4.json"));
        // A charger of that release names its identity; the central system takes it from the path.
        tree["OCPP"]["ConnectionParameters"]["ChargeBoxIdentity"] = "10077";
        const nlohmann::ordered_json document{{"version", "1.1.13"}, {"fullyMigrated", true}, {"config", tree}};
        framework::writeFileAtomic(dir / "chargebox.json", document.dump(4));
        fs::copy_file(kOldFiles / "POWERSINK_config.json", dir / "POWERSINK_config.json");
        fs::create_directories(charger_.root() / "var/log/charger");
        const auto result = framework::runConfigMigration(dir / "chargebox.json", config::Pravolt::ruleSet(),
                                                          charger_.root() / "var/log/charger/Migration.log");
        ASSERT_TRUE(result.fullyMigrated);
        ASSERT_EQ(result.toVersion, "2.0.2");
        framework::Loop loop(framework::Loop::Mode::Virtual);
        framework::Config store(loop, framework::Role::CHARGEBOX, dir / "chargebox.json");
        for (const auto& [key, value] : charger_.ownPorts().items())
            if (key.ends_with("Port")) store.setValue(key, value);
        ASSERT_TRUE(store.flush());
    }
};

TEST_F(UpgradedCharger, TheMigratedFileBootsWithBasicAuthenticationByItsKey) {
    ASSERT_NO_FATAL_FAILURE(installOldConfiguration());
    start();
    ASSERT_TRUE(waitForCalls("BootNotification", 1, 60s)) << output();
    const auto handshakes = cs_.events("auth");
    ASSERT_FALSE(handshakes.empty()) << output();
    EXPECT_EQ(handshakes.front()["identity"], "10077");
    EXPECT_EQ(handshakes.front()["passwordHex"], std::string(kKeyHex));
    EXPECT_EQ(charger_.console().find("process failed"), std::string::npos) << output();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
}

}  // namespace
