/*
 * Runs a writable config store and its read-only view against real files in a scratch directory
 * and checks what reaches the disk and what a later start makes of it. The tests share one path,
 * so closing one store and opening another on it plays a restart, often with the file damaged in
 * between. Time comes from a virtual loop: a debounced save happens when a test advances that
 * loop, while flush, the shutdown task and the store's destructor write without waiting for it.
 * Results are then checked through a second store, a view or the raw text of the file.
 */
#include "framework/config/Config.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"

#include "framework_config/ConfigTestSupport.hpp"
#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Turns the record's text into a string of its own, so the entries can still be read after the
// logging call has returned.
struct CollectingHandler : LogHandler {
    void handle(const LogRecord& record) override {
        entries.emplace_back(record.level, std::string(record.text));
    }
    std::vector<std::pair<LogLevel, std::string>> entries;
};

// The tests create their stores and views as locals, so these are destroyed before the loop and
// the directory they work with.
class ConfigPersistence : public ::testing::Test {
  protected:
    // Gives a new store on the same path at each call. The file is loaded during construction, so
    // loadState() can be asked straight away. Used as a temporary, as in open()->setValue(...),
    // the store is destroyed at the end of that statement.
    std::unique_ptr<Config> open() {
        return std::make_unique<Config>(loop, Role::CHARGEBOX, file,
                                        ConfigOptions{.schema = testing::testSchema()});
    }
    std::unique_ptr<ConfigReadOnly> openView() {
        return std::make_unique<ConfigReadOnly>(Role::CHARGEBOX, file, testing::testSchema());
    }
    // Returns bare file names, sorted because directory_iterator gives them in no fixed order and
    // the result is compared with a fixed list.
    std::vector<fs::path> filesInDir() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay declared before file, whose initializer uses it; members are initialised in
    // declaration order.
    testing::ScratchDir dir;
    fs::path file = dir / "chargebox.json";
    Loop loop{Loop::Mode::Virtual};
};

// The delay counts from the first unsaved change and later changes do not restart it. The first
// change comes at 0 s, two more at 0.5 s, nothing is on disk at 0.99 s, and the single write has
// happened by 1.01 s.
TEST_F(ConfigPersistence, ABurstOfChangesIsOneDebouncedWrite) {
    auto config = open();
    std::vector<std::vector<std::string>> saves;
    config->onSaved([&](const std::vector<std::string>& keys) { saves.push_back(keys); });

    config->setValue("OCPP/Enable", true);
    loop.advance(0.5);
    config->setValue("OCPP/Url", "wss://a");
    config->setValue("OCPP/Enable", false);
    loop.advance(0.49);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(config->dirty());

    loop.advance(0.02);  // one second after the first change
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(config->dirty());
    ASSERT_EQ(saves.size(), 1u);
    // Enable was changed twice in the burst but is named once. It is named although it ended at
    // its default value again.
    EXPECT_EQ(saves[0], (std::vector<std::string>{"OCPP/Enable", "OCPP/Url"}));

    loop.advance(10);
    EXPECT_EQ(saves.size(), 1u);  // nothing new, nothing written

    auto reopened = open();
    EXPECT_EQ(reopened->loadState(), ConfigBase::LoadState::Loaded);
    // False is also the schema's default, so this line alone would pass without the saved tree;
    // the Url below differs from its default and shows that the tree was read.
    EXPECT_EQ(reopened->getValue("OCPP/Enable"), false);
    EXPECT_EQ(reopened->getValue("OCPP/Url"), "wss://a");
}

TEST_F(ConfigPersistence, ShutdownWriteIsImmediate) {
    auto config = open();
    config->setValue("OCPP/Retries", 9);
    // The test never advances the loop itself, so the save must come from this task and not from
    // the one-second debounce.
    auto task = testing::runToEnd(loop, config->shutdownConfigWrite());
    EXPECT_FALSE(task->exception());
    EXPECT_FALSE(config->dirty());
    // Opens a second store while the first still exists, so the 9 can only come from the disk; the
    // default is 3.
    EXPECT_EQ(open()->getValue("OCPP/Retries"), 9);
}

TEST_F(ConfigPersistence, PendingChangesAreWrittenWhenTheStoreGoes) {
    // The temporary store dies at the end of this statement with its change unsaved and no loop
    // time passed, so its destructor has to write the 4.
    open()->setValue("OCPP/Retries", 4);
    EXPECT_EQ(open()->getValue("OCPP/Retries"), 4);
}

TEST_F(ConfigPersistence, VersionAndMigrationFlagTravelWithTheFile) {
    {
        auto config = open();
        // Without a file a store counts as fully migrated and has an empty version, so both values
        // set below differ from the starting state.
        EXPECT_TRUE(config->isFullyMigrated());
        EXPECT_EQ(config->version(), "");
        config->setVersion("2.0.0");
        config->setFullyMigrated(false);
        // No config key was set, so this write carries just the version and the flag.
        ASSERT_TRUE(config->flush());
    }
    auto view = openView();
    EXPECT_EQ(view->version(), "2.0.0");
    EXPECT_FALSE(view->isFullyMigrated());
}

TEST_F(ConfigPersistence, AFailedWriteIsReportedAndRetried) {
    auto config = open();
    config->setValue("OCPP/Retries", 5);
    // A directory in the file's place makes the write fail for any user, including root, whom
    // missing write permissions would not stop.
    fs::create_directory(file);  // the rename onto it fails
    loop.advance(1.0);
    // A failed save must leave the store dirty, otherwise the change would be forgotten and never
    // retried.
    EXPECT_TRUE(config->dirty());
    // The failure of the shutdown write is delivered as the task's exception, so a caller that
    // ignores it would not notice the loss.
    auto task = testing::runToEnd(loop, config->shutdownConfigWrite());
    EXPECT_TRUE(task->exception());

    // With the directory gone the path is free again. No further setValue follows, so the save
    // below comes from the store's own retry.
    fs::remove(file);
    loop.advance(10.0);  // the retry
    EXPECT_FALSE(config->dirty());
    EXPECT_EQ(open()->getValue("OCPP/Retries"), 5);
}

TEST_F(ConfigPersistence, ATreeLargerThanTheFileMayBeIsNotWrittenAndTheFileKeepsWhatItHeld) {
    auto config = open();
    config->setValue("OCPP/Retries", 7);
    // Puts a good file with the value 7 on disk first, so there is something the refused write
    // could damage.
    ASSERT_TRUE(config->flush());
    const auto before = testing::readText(file);
    // Written out, the tree would be refused as too large at the next start.
    config->setValue("Free/Anything", std::string(9u * 1024u * 1024u, 'x'));
    // The value alone is 9 * 1024 * 1024 = 9437184 characters. The setter accepts it; the limit is
    // applied when the tree is written, and the store stays dirty because memory and file now
    // differ.
    EXPECT_FALSE(config->flush());
    EXPECT_TRUE(config->dirty());
    EXPECT_EQ(testing::readText(file), before);
    // Opened while the first store still holds the large value in memory: the new one sees the
    // file alone, with 7 in it.
    auto reopened = open();
    EXPECT_EQ(reopened->loadState(), ConfigBase::LoadState::Loaded);
    EXPECT_EQ(reopened->getValue("OCPP/Retries"), 7);
    EXPECT_FALSE(fs::exists(dir / "chargebox.json.corrupt-1"));
}

// The file holds a value inside the document, its "config" and the sections of the value's key:
// a value that would nest deeper there than a file may be read is refused as it is set.
TEST_F(ConfigPersistence, AValueNestedDeeperThanTheFileMayHoldIsRefusedAndOneAtTheBoundReadsBack) {
    using testsupport::nestedJson;
    // These three containers enclose the value in the file and use up part of the permitted depth.
    // If the maximum were 100, a value of 97 levels would fit and one of 98 would be refused.
    const std::size_t around = 3;  // the document, "config", "Free"
    const Json atTheBound = Json::parse(nestedJson(kJsonMaxDepth - around));
    {
        auto config = open();
        // Parsing the deeper text raises no ConfigError of its own, so the expected exception has
        // to come from setValue.
        EXPECT_THROW(
            config->setValue("Free/Anything", Json::parse(nestedJson(kJsonMaxDepth - around + 1))),
            ConfigError);
        // The key has no default, so null shows that the refused value was not stored.
        EXPECT_TRUE(config->getValue("Free/Anything").is_null());
        config->setValue("Free/Anything", atTheBound);
        ASSERT_TRUE(config->flush());
    }
    auto reopened = open();
    EXPECT_EQ(reopened->loadState(), ConfigBase::LoadState::Loaded);
    EXPECT_EQ(reopened->getValue("Free/Anything"), atTheBound);
}

// The first store is closed with a complete file on disk before the leftover is planted. Loading
// must take the finished file, and the next start is what removes the temporary one.
TEST_F(ConfigPersistence, ACrashBeforeTheRenameLeavesTheOldTree) {
    {
        auto config = open();
        config->setValue("OCPP/Retries", 6);
        ASSERT_TRUE(config->flush());
    }
    // What a crash in the middle of a write leaves: a half-written temporary file.
    const auto temp = dir / ".chargebox.json.tmp-AbC123";
    // The text breaks off inside a key, so it could not be parsed if it were mistaken for the
    // tree.
    testing::writeText(temp, R"({"version": "", "config": {"OCPP": {"Ret)");
    auto config = open();
    EXPECT_EQ(config->loadState(), ConfigBase::LoadState::Loaded);
    EXPECT_EQ(config->getValue("OCPP/Retries"), 6);
    EXPECT_FALSE(fs::exists(temp));  // the leftover is cleared away
}

// Older releases stored the tree itself: it is read as an unversioned tree, not set aside.
TEST_F(ConfigPersistence, ABareTreeIsReadAsAnUnversionedTree) {
    testing::writeText(file, R"({"OCPP": {"Enable": true}, "Device": {"Role": "Controller"}})");
    auto config = open();
    EXPECT_EQ(config->loadState(), ConfigBase::LoadState::LoadedBareTree);
    EXPECT_EQ(config->getValue("OCPP/Enable"), true);
    EXPECT_EQ(config->version(), "");
    EXPECT_FALSE(fs::exists(dir / "chargebox.json.corrupt-1"));
    // Closed before the file is replaced, so that nothing this store might still write can land on
    // the text put there next.
    config.reset();
    fs::remove(file);
    // This is valid JSON, but an array cannot be a tree, so the bare-tree fallback does not accept
    // it.
    testing::writeText(file, "[]");
    EXPECT_EQ(open()->loadState(), ConfigBase::LoadState::Corrupt);
}

// Each case puts one unreadable content in place and opens a store on it. There is no backup in
// this test, so the result is Corrupt and not RestoredFromBackup.
TEST_F(ConfigPersistence, ACorruptFileIsKeptAsideAndTheDefaultsUsed) {
    auto handler = std::make_shared<CollectingHandler>();
    getLogger("Config")->addHandler(handler);
    const std::string broken = R"({"version": "", "config": {"OCPP": {"Enable": tr)";
    // The name appears only in failure messages. The content is compared byte for byte with the
    // kept copy, so setting a file aside must not alter it.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated", broken},
        {"empty", ""},
        {"no tree", R"({"version": "1"})"},
        {"tree of the wrong kind", R"({"config": []})"},
        {"wrong version type", R"({"version": 2, "config": {}})"},
        {"not UTF-8", "{\"config\": {\"A\": \"\xff\"}}"},
        {"nested deeper than any file needs",
         R"({"version": "", "config": {"Free": {"Anything": )" + testsupport::nestedJson(200000) +
             "}}}"},
    };
    // Every round must start with neither the file nor a kept copy, which is why the end of the
    // body deletes both; the copy's name is expected to be corrupt-1 each time.
    for (const auto& c : cases) {
        testing::writeText(file, c.content);
        auto config = open();
        EXPECT_EQ(config->loadState(), ConfigBase::LoadState::Corrupt) << c.name;
        EXPECT_EQ(config->getValue("OCPP/Enable"), false) << c.name;
        ASSERT_TRUE(fs::exists(dir / "chargebox.json.corrupt-1")) << c.name;
        EXPECT_EQ(testing::readText(dir / "chargebox.json.corrupt-1"), c.content) << c.name;
        // The kept copy holds the secrets the file held: owner-only, like the file.
        for (const auto& copy : {file, dir / "chargebox.json.corrupt-1"})
            EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write) << c.name << " " << copy;
        // The defaults are the file again, with a notice that says so.
        EXPECT_NE(config->notice().find("started from its defaults"), std::string::npos) << c.name;
        EXPECT_NE(config->notice().find(file.string() + " was unreadable"), std::string::npos) << c.name;
        // A separate reader of the same file gets the same notice, so the notice is saved with the
        // tree and not just held by the store that found the damage.
        EXPECT_EQ(ConfigReadOnly(Role::CHARGEBOX, file).notice(), config->notice()) << c.name;

        // A later write goes to a new file and leaves the kept copy alone.
        config->setValue("OCPP/Enable", true);
        ASSERT_TRUE(config->flush());
        EXPECT_EQ(testing::readText(dir / "chargebox.json.corrupt-1"), c.content) << c.name;
        // The store goes before the files are removed, since a destructor with something left to
        // save would create the file again.
        config.reset();
        fs::remove(dir / "chargebox.json.corrupt-1");
        fs::remove(file);
    }
    // The logger is looked up by name and shared, so a handler left on it would go on collecting
    // from later tests in this process.
    getLogger("Config")->removeHandler(handler);
    // Each case is reported as an error naming the file.
    std::size_t errorsNamingTheFile = 0;
    for (const auto& [level, text] : handler->entries)
        if (level == LogLevel::Error &&
            text.find(file.string() + " is unreadable") != std::string::npos)
            ++errorsNamingTheFile;
    // Equality also rules out double reports: seven cases must give exactly seven matching errors.
    EXPECT_EQ(errorsNamingTheFile, std::size(cases));
}

TEST_F(ConfigPersistence, TheBackupReplacesAnUnreadableFile) {
    {
        auto config = open();
        config->setValue("OCPP/Url", "wss://backed-up");
        // The Url is still unsaved when the backup is asked for. The next checks find file and
        // backup equal, and the restored value further down shows that the pending change went
        // into both.
        auto task = testing::runToEnd(loop, config->createConfigBackup());
        EXPECT_FALSE(task->exception());
        EXPECT_EQ(testing::readText(ConfigBase::backupPath(file)), testing::readText(file));
        // This change is written by the destructor at the end of the scope and reaches the file
        // alone; the backup keeps the earlier Url.
        config->setValue("OCPP/Url", "wss://later");
    }
    testing::writeText(file, "{\"config\": {");  // torn
    auto config = open();
    EXPECT_EQ(config->loadState(), ConfigBase::LoadState::RestoredFromBackup);
    // The result is the state at the time of the backup: the later Url was in the overwritten file
    // and is gone.
    EXPECT_EQ(config->getValue("OCPP/Url"), "wss://backed-up");
    // The restored tree is the file again; the torn one is kept.
    EXPECT_EQ(openView()->getValue("OCPP/Url"), "wss://backed-up");
    EXPECT_EQ(testing::readText(dir / "chargebox.json.corrupt-1"), "{\"config\": {");
}

TEST_F(ConfigPersistence, BackupOfAStoreThatNeverWroteWritesTheFileFirst) {
    auto config = open();
    // No key was set and no save has run, so there is no file to copy yet; the task has to write
    // one before it can back it up.
    auto task = testing::runToEnd(loop, config->createConfigBackup());
    EXPECT_FALSE(task->exception());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(testing::readText(ConfigBase::backupPath(file)), testing::readText(file));
}

TEST_F(ConfigPersistence, TheReadOnlyViewFollowsTheWriterOnReload) {
    auto config = open();
    auto view = openView();
    // The callback refers to view, which is destroyed before config. Both changes below are saved
    // by then, so config has no save left that would call it.
    config->onSaved([&](const std::vector<std::string>&) { view->reload(); });

    config->setValue("OCPP/Enable", true);
    EXPECT_EQ(view->getValue("OCPP/Enable"), false);  // not yet saved
    loop.advance(1.0);
    EXPECT_EQ(view->getValue("OCPP/Enable"), true);

    // Dropping a stored value is a change like any other: it marks the store dirty and is saved
    // after the same delay.
    config->setDefault("OCPP/Enable");
    loop.advance(1.0);
    EXPECT_EQ(view->getValue("OCPP/Enable"), false);
}

TEST_F(ConfigPersistence, TheReadOnlyViewNeverTouchesAnUnreadableFile) {
    {
        auto config = open();
        config->setValue("OCPP/Retries", 8);
        ASSERT_TRUE(config->flush());
    }
    auto view = openView();
    ASSERT_EQ(view->getValue("OCPP/Retries"), 8);

    testing::writeText(file, "{\"config\": {\"OCPP\"");
    // A failed reload returns false and leaves the view's tree as it was, so readers keep the last
    // good values.
    EXPECT_FALSE(view->reload());
    EXPECT_EQ(view->getValue("OCPP/Retries"), 8);  // the previous tree stays

    auto fresh = openView();
    // A new view has no earlier tree to keep, so it reports Corrupt and serves the defaults, here
    // 3 instead of 8.
    EXPECT_EQ(fresh->loadState(), ConfigBase::LoadState::Corrupt);
    EXPECT_EQ(fresh->getValue("OCPP/Retries"), 3);
    EXPECT_EQ(filesInDir(), std::vector<fs::path>{"chargebox.json"});  // nothing renamed
    EXPECT_EQ(testing::readText(file), "{\"config\": {\"OCPP\"");

    fs::remove(file);
    // A missing file is a valid state and not an error: reload succeeds and drops the 8 it had
    // kept through the unreadable file.
    EXPECT_TRUE(view->reload());  // no file: defaults
    EXPECT_EQ(view->getValue("OCPP/Retries"), 3);
}

TEST_F(ConfigPersistence, TreeAndBackupAreTheOwnersAloneAndLooseOnesAreTightenedAtStart) {
    // The mask covers all permission bits, so the comparisons demand exactly read and write for
    // the owner and nothing else.
    const auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    {
        auto config = open();
        config->setValue("OCPP/Retries", 9);
        // Creates both files in one go, the tree and its backup, so the modes given to new files
        // can be checked.
        auto task = testing::runToEnd(loop, config->createConfigBackup());
        ASSERT_FALSE(task->exception());
    }
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(modeOf(file), ownerOnly);
    EXPECT_EQ(modeOf(ConfigBase::backupPath(file)), ownerOnly);

    // Files an earlier release left world-readable.
    fs::permissions(file, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    // Only adds bits: the backup goes from 0600 to 0604, as the file above went from 0600 to 0644.
    fs::permissions(ConfigBase::backupPath(file), fs::perms::others_read, fs::perm_options::add);
    // Opening alone must tighten both files. No value is set in between, and the backup is covered
    // although this start does not restore from it.
    auto reopened = open();
    EXPECT_EQ(modeOf(file), ownerOnly);
    EXPECT_EQ(modeOf(ConfigBase::backupPath(file)), ownerOnly);
    EXPECT_EQ(reopened->getValue("OCPP/Retries"), 9);
}

}  // namespace
}  // namespace framework
