/*
 * Checks how system paths are mapped below a configurable root and how the environment settings
 * depend on that root. The root is shared by the whole process, so tests change it through
 * ScopedRoot, which puts the old one back at the end of its scope. With the root at / a plain
 * absolute path resolves to itself; a root elsewhere counts as a development setup, where the
 * productive setting is off.
 */
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/Paths.hpp"

#include "framework_util/ScopedEnv.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace framework {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Gives each test an empty directory under the build tree. The process id in its name keeps test
// processes that run at the same time apart.
class UtilPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::path(CHARGER_BINARY_DIR) / "test-tmp" /
                ("util-paths-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

TEST_F(UtilPaths, DefaultRootIsSystemRoot) {
    EXPECT_EQ(Paths::root(), "/");
    EXPECT_TRUE(Paths::isSystemRoot());
    EXPECT_EQ(Paths::resolve("/dev/ttyRFID"), "/dev/ttyRFID");
    EXPECT_EQ(Paths::resolve("/tmp/QCA7000.pib"), "/tmp/QCA7000.pib");
}

TEST_F(UtilPaths, ResolvesUnderRootAndNeverLeavesIt) {
    Paths::ScopedRoot root(base_ / "devroot" / "");  // trailing separator is the same root
    EXPECT_EQ(Paths::root(), base_ / "devroot");
    EXPECT_FALSE(Paths::isSystemRoot());
    // The path is normalised as if / were the top, so surplus .. steps are dropped:
    // /data/../../../etc/passwd means /etc/passwd and lands in devroot/etc/passwd.
    const struct {
        const char* system;
        fs::path expected;
    } cases[] = {
        {"/data/openRequests.json", base_ / "devroot/data/openRequests.json"},
        {"/mnt/persistent-data/x", base_ / "devroot/mnt/persistent-data/x"},
        {"/", base_ / "devroot"},
        {"//data/./a/../b", base_ / "devroot/data/b"},
        {"/data/../../../etc/passwd", base_ / "devroot/etc/passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::resolve(c.system), c.expected) << c.system;
    EXPECT_THROW(Paths::resolve("data/x"), std::invalid_argument);
    EXPECT_THROW(Paths::resolve(""), std::invalid_argument);
}

TEST_F(UtilPaths, RelativeRootIsMadeAbsoluteAndScopedRootRestores) {
    {
        Paths::ScopedRoot root("devroot");
        EXPECT_EQ(Paths::root(), fs::current_path() / "devroot");
    }
    EXPECT_EQ(Paths::root(), "/");
    EXPECT_THROW(Paths::setRoot(""), std::invalid_argument);
}

TEST_F(UtilPaths, CreatesParentDirectories) {
    Paths::ScopedRoot root(base_);
    const fs::path file = Paths::resolveCreatingParents("/data/logs/charge/today.log");
    EXPECT_EQ(file, base_ / "data/logs/charge/today.log");
    EXPECT_TRUE(fs::is_directory(base_ / "data/logs/charge"));
    // Only the directories are made; the file itself is left to the caller.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NO_THROW(Paths::createParentDirectories(file));  // already there
}

TEST_F(UtilPaths, ZarvelWorkDir) {
    {
        ScopedEnv unset("ZARVEL_WORK_DIR", std::nullopt);
        // The appended path begins with a slash, so the root / is given as an empty text;
        // otherwise the result would start with two slashes.
        EXPECT_EQ(EnvironmentVariables::getZarvelWorkDir() + "/data/openRequests.json",
                  "/data/openRequests.json");
        Paths::ScopedRoot root(base_);
        EXPECT_EQ(EnvironmentVariables::getZarvelWorkDir(), base_.string());
    }
    // One trailing slash is dropped, and / alone therefore becomes empty.
    const struct {
        const char* env;
        const char* expected;
    } cases[] = {{"/opt/work/", "/opt/work"}, {"/opt/work", "/opt/work"}, {"/", ""}, {"", ""}};
    for (const auto& c : cases) {
        ScopedEnv env("ZARVEL_WORK_DIR", c.env);
        // an empty variable counts as unset: the root "/" gives ""
        EXPECT_EQ(EnvironmentVariables::getZarvelWorkDir(), c.expected) << "'" << c.env << "'";
    }
}

TEST_F(UtilPaths, ProductiveOnlyOnTargetWithVariableSet) {
    // Of the values tried only 1 counts, true does not, and a root other than / turns the result
    // off even then.
    const struct {
        std::optional<std::string> env;
        bool devMode;
        bool expected;
    } cases[] = {
        {"1", false, true},     {"1", true, false},           {"0", false, false},
        {"true", false, false}, {std::nullopt, false, false}, {std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env("CHARGER_PRODUCTIVE", c.env);
        // Optional, so that the root changes only for rows in dev mode; it ends with the row,
        // before the next one is checked.
        std::optional<Paths::ScopedRoot> root;
        if (c.devMode) root.emplace(base_);
        EXPECT_EQ(EnvironmentVariables::isEnvironmentProductive(), c.expected)
            << c.env.value_or("<unset>") << " dev " << c.devMode;
    }
}

}  // namespace
}  // namespace framework
