// The launcher's preparation outside dev mode, on a folder of the test's own as the root.

#include "apps/charger/LauncherServices.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/util/Paths.hpp"

#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs the launcher's preparation on a scratch root and reads the hub secret back through a newly
// opened CHARGEBOX store. Outside dev mode it expects a generated 64-character secret that a
// second prepare() keeps; in dev mode it expects the built-in one. Both tests redirect the
// process-wide framework::Paths root and put the previous one back at their end.
std::string storedHubSecret() {
    const framework::ConfigReadOnly store(framework::Role::CHARGEBOX);
    return store.getString("ControlHub/Secret");
}

TEST(LauncherServices, AnAllInOneDeviceMakesItsOwnHubSecretAtItsFirstStartOutsideDevMode) {
    testsupport::ScratchDir dir("launcher-hub-secret");
    const auto previousRoot = framework::Paths::root();
    framework::Paths::setRoot(dir.path());
    const auto setup = *charger::deviceSetup("chargebox");
    ASSERT_TRUE(charger::LauncherServices(false, setup).prepare());
    const std::string secret = storedHubSecret();
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_NE(secret, "dravon-hub-default-secret");
    const auto perms =
        std::filesystem::status(framework::ConfigBase::defaultPath(framework::Role::CHARGEBOX))
            .permissions();
    // The mask leaves the nine permission bits and three special ones, which must equal 0600
    // exactly: one read bit for the group would fail.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Later starts keep it.
    ASSERT_TRUE(charger::LauncherServices(false, setup).prepare());
    // The second prepare() ran on a new LauncherServices object, so no member could have carried
    // the secret over.
    EXPECT_EQ(storedHubSecret(), secret);
    framework::Paths::setRoot(previousRoot);
}

TEST(LauncherServices, DevModeKeepsTheBuiltInHubSecret) {
    testsupport::ScratchDir dir("launcher-hub-secret-dev");
    const auto previousRoot = framework::Paths::root();
    framework::Paths::setRoot(dir.path());
    ASSERT_TRUE(charger::LauncherServices(true, *charger::deviceSetup("chargebox")).prepare());
    EXPECT_EQ(storedHubSecret(), "dravon-hub-default-secret");
    framework::Paths::setRoot(previousRoot);
}

}  // namespace
