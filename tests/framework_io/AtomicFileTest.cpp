/*
 * These tests exercise the file helpers against real files in a temporary directory: replacing,
 * appending, truncating, reading, restricting modes and setting a file aside. Most of them write
 * through one helper and read the result back with readFile, so a wrong write shows as wrong
 * content. The failure cases put a directory where a file is expected, which makes the call throw
 * std::system_error. Tests share no files, since the directory is derived from the process id and
 * the test name.
 */
#include "framework/io/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct AtomicFile : ::testing::Test {
    // The initialiser runs when gtest constructs the fixture for a test, so current_test_info() is
    // already set. The process id keeps parallel runs of the same test apart.
    fs::path dir = fs::temp_directory_path() / ("atomicfile-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing the directory first also clears what a crashed run with the same process id left
    // behind. It is not created here, so a test has to create it or rely on a helper that makes
    // the parents.
    void SetUp() override { fs::remove_all(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(AtomicFile, WritesCreatesParentsAndReplacesWholeContent) {
    auto file = dir / "data" / "openRequests.json";
    framework::writeFileAtomic(file, "first content that is long");
    // The second content is shorter on purpose: overwriting in place without truncating would
    // leave the tail of the first one behind "short".
    framework::writeFileAtomic(file, "short");
    EXPECT_EQ(framework::readFile(file), "short");
    // No temporary files are left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir / "data")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(AtomicFile, ReplacementGetsTheModeAskedForWhateverTheOldFileHad) {
    const auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    auto file = dir / "chargebox.json";
    fs::create_directories(dir);
    std::ofstream(file) << "old";
    // The old file gets every permission bit, so a replacement that copied the old mode would fail
    // the 0600 check below.
    fs::permissions(file, fs::perms::all);
    framework::writeFileAtomic(file, "key", framework::SECRET_FILE_MODE);
    EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write);
    // Without a mode argument the file ends up as 0644, although the file it replaces was 0600.
    framework::writeFileAtomic(file, "plain");
    EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);

    EXPECT_TRUE(framework::restrictToOwner(file));
    EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write);
    // A missing file counts as success, so a caller need not check for existence first.
    EXPECT_TRUE(framework::restrictToOwner(dir / "absent"));
}

TEST_F(AtomicFile, AppendCreatesTheFileAndAddsToTheEnd) {
    auto file = dir / "data" / "journal";
    framework::appendFileDurable(file, "\"a\"\n");
    framework::appendFileDurable(file, "\"b\"\n");
    EXPECT_EQ(framework::readFile(file), "\"a\"\n\"b\"\n");
    fs::create_directories(dir / "blocked");
    EXPECT_THROW(framework::appendFileDurable(dir / "blocked", "x"), std::system_error);
}

TEST_F(AtomicFile, MissingFileReadsAsNone) {
    EXPECT_EQ(framework::readFile(dir / "absent"), std::nullopt);
}

TEST_F(AtomicFile, FailedReplaceLeavesTheOldContent) {
    auto file = dir / "cfg.json";
    framework::writeFileAtomic(file, "old");
    fs::create_directories(dir / "blocked.json");  // a directory cannot be replaced by a file
    EXPECT_THROW(framework::writeFileAtomic(dir / "blocked.json", "x"), std::system_error);
    EXPECT_EQ(framework::readFile(file), "old");
    int tmpFiles = 0;
    // Each comparison adds 0 or 1, so the sum is the number of leftover names containing ".tmp-".
    for (auto& e : fs::directory_iterator(dir)) tmpFiles += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(tmpFiles, 0);
}

TEST_F(AtomicFile, KeepAsideNeverOverwritesEarlierCopies) {
    auto file = dir / "s.json";
    framework::writeFileAtomic(file, "broken 1");
    auto first = framework::keepAside(file);
    framework::writeFileAtomic(file, "broken 2");
    auto second = framework::keepAside(file);
    EXPECT_NE(first, second);
    EXPECT_EQ(framework::readFile(first), "broken 1");
    EXPECT_EQ(framework::readFile(second), "broken 2");
    EXPECT_FALSE(fs::exists(file));
    // The second keepAside moved the file away, so there is nothing left to keep and the returned
    // path is empty.
    EXPECT_TRUE(framework::keepAside(file).empty());
}

TEST_F(AtomicFile, ABufferedAppendIsReadBackAndAnEmptyDurableAppendOnlyFlushes) {
    auto file = dir / "data" / "journal";
    framework::appendFileBuffered(file, "\"a\"\n");
    // An empty text adds no bytes: the content afterwards is exactly the two buffered records in
    // their order.
    framework::appendFileDurable(file, "");
    framework::appendFileBuffered(file, "\"b\"\n");
    EXPECT_EQ(framework::readFile(file), "\"a\"\n\"b\"\n");
    EXPECT_THROW(framework::appendFileBuffered(dir / "data", "x"), std::system_error);
}

TEST_F(AtomicFile, AnEmptiedFileTakesNewAppendsFromItsStart) {
    auto file = dir / "data" / "journal";
    framework::truncateFileBuffered(file);  // missing: nothing
    EXPECT_EQ(framework::readFile(file), std::nullopt);
    framework::appendFileDurable(file, "\"a\"\n\"b\"\n");
    framework::truncateFileBuffered(file);
    // An emptied file reads as an empty string, while a missing one reads as nullopt, so the two
    // states stay distinguishable.
    EXPECT_EQ(framework::readFile(file), "");
    framework::appendFileBuffered(file, "\"c\"\n");
    EXPECT_EQ(framework::readFile(file), "\"c\"\n");
    EXPECT_THROW(framework::truncateFileBuffered(dir / "data"), std::system_error);
}
