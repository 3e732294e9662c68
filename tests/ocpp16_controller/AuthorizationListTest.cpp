// The authorization store: its file, expired entries, the bound and switching off.

#include "ocpp/ocpp16/controller/AuthorizationList.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

using ocpp::AuthorizationList;

namespace {

class AuthList : public ::testing::Test {
  protected:
    AuthList()
        : dir(std::filesystem::temp_directory_path() /
              ("ocpp-authlist-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir);
    }
    ~AuthList() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<AuthorizationList> open(bool tidyUp, std::size_t bound = 100) {
        return std::make_unique<AuthorizationList>(
            framework::getLogger("OCPP"), file().string(),
            AuthorizationList::Options{.tidyUp = tidyUp,
                                       .maxEntries = bound,
                                       .now = [this] { return now; },
                                       .writer = writer()});
    }
    std::filesystem::path file() const { return dir / "data" / "AuthorizationCache.json"; }
    std::string journal() const { return file().string() + ".journal"; }
    // The framework's writers, failing for the paths in `failing` (as a full or broken disk
    // would: the tests run as root, so file modes do not make a write fail).
    AuthorizationList::Writer writer() {
        const auto check = [this](const std::string& path) {
            if (failing.contains(path))
                throw std::system_error(std::make_error_code(std::errc::io_error), path);
        };
        return {.replace =
                    [check](const std::string& path, std::string_view data) {
                        check(path);
                        framework::writeFileAtomic(path, data, framework::SECRET_FILE_MODE);
                    },
                .append =
                    [check](const std::string& path, std::string_view data) {
                        check(path);
                        framework::appendFileDurable(path, data);
                    }};
    }
    static domain::User user(const std::string& idTag, const std::string& status,
                             const std::string& expiry = {}) {
        domain::User u(idTag);
        u.backendIdTag = idTag;
        u.status = status;
        u.expiryDate = expiry;
        return u;
    }

    std::filesystem::path dir;
    double now = 1714557600.0;  // 2024-05-01T10:00:00Z
    std::set<std::string> failing;
};

// The two stores of the OCPP controller: the cache (tidy-up, bounded) and the local list.
struct StoreKind {
    const char* name;
    bool tidyUp;
};
constexpr StoreKind kStores[] = {{"cache", true}, {"local list", false}};

TEST_F(AuthList, EntriesSurviveAReopenAndUpdatesReplace) {
    {
        auto list = open(false);
        list->add(user("A", "Accepted"));
        list->add(user("B", "Blocked"));
        list->add(user("A", "Invalid"));
        list->setVersion(7);
    }
    auto list = open(false);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->getBy("A")->status, "Invalid");
    EXPECT_EQ(list->getAll().front()->idTag, "B");  // the update counts as newest
    EXPECT_EQ(list->version(), 7);
    EXPECT_EQ(list->getBy("C"), nullptr);
    EXPECT_TRUE(list->remove("B"));
    EXPECT_FALSE(list->remove("B"));
}

// The cache forgot an expired entry at the next lookup, start or change, and an offline charger
// then took the card for an unknown one. An expired entry is never a valid answer of the cache,
// but it is kept as known until the bound drops it.
TEST_F(AuthList, AnExpiredCacheEntryIsNoAnswerButStaysKnown) {
    struct Case {
        const char* name;
        std::string expiry;
        bool valid;
    };
    const Case cases[] = {{"no expiry", "", true},
                          {"future", "2024-05-01T11:00:00Z", true},
                          {"past", "2024-05-01T09:59:59Z", false},
                          {"now", "2024-05-01T10:00:00Z", false},
                          {"unreadable", "tomorrow", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        auto cache = open(true);
        cache->add(user("A", "Accepted", c.expiry));
        EXPECT_EQ(cache->getBy("A") != nullptr, c.valid);
        ASSERT_NE(cache->getKnown("A"), nullptr);
        EXPECT_EQ(cache->getKnown("A")->expiryDate, c.expiry);
        // Without tidy-up (the local list) the entry stays as the central system sent it.
        auto local = std::make_unique<AuthorizationList>(
            framework::getLogger("OCPP"), (dir / "local.json").string(),
            AuthorizationList::Options{.now = [this] { return now; }});
        local->add(user("A", "Accepted", c.expiry));
        EXPECT_NE(local->getBy("A"), nullptr);
    }
    // An entry that expires while stored is still known at the next start and after changes.
    std::filesystem::remove_all(dir);
    {
        auto cache = open(true);
        cache->add(user("B", "Accepted", "2024-05-01T10:30:00Z"));
    }
    now += 3600;
    auto cache = open(true);
    EXPECT_EQ(cache->getBy("B"), nullptr);
    ASSERT_NE(cache->getKnown("B"), nullptr);
    cache->add(user("C", "Accepted"));
    cache.reset();
    cache = open(true);
    ASSERT_NE(cache->getKnown("B"), nullptr);
    EXPECT_EQ(cache->getKnown("B")->status, "Accepted");
    // A new verdict of the central system replaces it.
    cache->add(user("B", "Accepted", "2024-05-02T10:00:00Z"));
    EXPECT_NE(cache->getBy("B"), nullptr);
}

TEST_F(AuthList, BoundDropsTheOldestFirst) {
    auto cache = open(true, 3);
    for (const char* id : {"A", "B", "C"}) cache->add(user(id, "Accepted"));
    cache->add(user("A", "Accepted"));  // A is now the newest
    cache->add(user("D", "Accepted"));
    EXPECT_EQ(cache->size(), 3u);
    EXPECT_EQ(cache->getBy("B"), nullptr);
    for (const char* id : {"A", "C", "D"}) EXPECT_NE(cache->getBy(id), nullptr) << id;
}

// What the bound dropped stays dropped across a restart, however the changes are laid down.
TEST_F(AuthList, AnEntryTheBoundDroppedDoesNotComeBackAtTheNextStart) {
    {
        auto cache = open(true, 2);
        for (const char* id : {"A", "B", "C"}) cache->add(user(id, "Accepted"));  // drops A
        EXPECT_TRUE(cache->remove("B"));
        ASSERT_EQ(cache->size(), 1u);
    }
    auto cache = open(true, 2);
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_EQ(cache->getBy("A"), nullptr);
    EXPECT_NE(cache->getBy("C"), nullptr);
    // A bound larger at the next start brings nothing back either.
    cache.reset();
    EXPECT_EQ(open(true, 5)->size(), 1u);
}

// The file was rewritten but its journal could not be emptied: the journal's older lines never
// undo what the file holds, now or after a later change.
TEST_F(AuthList, AJournalThatCouldNotBeEmptiedIsNotReplayedOverTheNewerFile) {
    for (const auto& store : kStores) {
        SCOPED_TRACE(store.name);
        std::filesystem::remove_all(dir);
        failing.clear();
        {
            auto list = open(store.tidyUp);
            list->add(user("A", "Accepted"));  // a journal line
            failing.insert(journal());
            EXPECT_TRUE(list->applyBatch({user("A", "Invalid")}, {}, false, 2));
            list->add(user("B", "Blocked"));
            EXPECT_EQ(list->getBy("A")->status, "Invalid");
        }
        failing.clear();
        auto list = open(store.tidyUp);
        ASSERT_NE(list->getBy("A"), nullptr);
        EXPECT_EQ(list->getBy("A")->status, "Invalid");
        ASSERT_NE(list->getBy("B"), nullptr);
        EXPECT_EQ(list->version(), 2);
        // The journal works again: a change is kept as before.
        list->add(user("A", "Blocked"));
        EXPECT_EQ(open(store.tidyUp)->getBy("A")->status, "Blocked");
    }
}

// A change the journal does not take is written to the file before the call returns; one that
// neither file takes is not made and answered false. Either way the next start finds what the
// store held when the call returned.
TEST_F(AuthList, AChangeTheJournalDoesNotTakeIsWrittenOrNotMade) {
    for (const auto& store : kStores) {
        SCOPED_TRACE(store.name);
        std::filesystem::remove_all(dir);
        failing.clear();
        auto list = open(store.tidyUp);
        ASSERT_TRUE(list->add(user("A", "Accepted")));  // a journal line
        failing.insert(journal());
        EXPECT_TRUE(list->add(user("B", "Blocked")));
        EXPECT_TRUE(list->remove("A"));
        EXPECT_TRUE(list->setVersion(3));
        const auto expectWritten = [](AuthorizationList& l) {
            EXPECT_EQ(l.size(), 1u);
            EXPECT_EQ(l.getBy("A"), nullptr);
            ASSERT_NE(l.getBy("B"), nullptr);
            EXPECT_EQ(l.getBy("B")->status, "Blocked");
            EXPECT_EQ(l.version(), 3);
        };
        expectWritten(*open(store.tidyUp));

        failing.insert(file().string());
        EXPECT_FALSE(list->add(user("C", "Accepted")));
        EXPECT_FALSE(list->remove("B"));
        EXPECT_FALSE(list->setVersion(4));
        expectWritten(*list);
        failing.clear();
        expectWritten(*open(store.tidyUp));
    }
}

// A whole-store change whose file cannot be written is not made: the store, its version too,
// stays as the next start finds it.
TEST_F(AuthList, AWholeStoreChangeThatCouldNotBeWrittenLeavesTheStoreAsBefore) {
    for (const auto& store : kStores) {
        SCOPED_TRACE(store.name);
        std::filesystem::remove_all(dir);
        failing.clear();
        auto list = open(store.tidyUp);
        ASSERT_TRUE(list->applyBatch({user("A", "Accepted")}, {}, true, 1));
        list->add(user("C", "Accepted"));  // a journal line
        failing.insert(file().string());
        EXPECT_FALSE(
            list->applyBatch({user("A", "Invalid"), user("B", "Accepted")}, {"C"}, false, 2));
        const auto expectAsBefore = [](AuthorizationList& l) {
            EXPECT_EQ(l.size(), 2u);
            ASSERT_NE(l.getBy("A"), nullptr);
            EXPECT_EQ(l.getBy("A")->status, "Accepted");
            EXPECT_EQ(l.getBy("B"), nullptr);
            EXPECT_NE(l.getBy("C"), nullptr);
            EXPECT_EQ(l.version(), 1);
        };
        expectAsBefore(*list);
        list->clear();
        expectAsBefore(*list);
        failing.clear();
        expectAsBefore(*open(store.tidyUp));
    }
}

TEST_F(AuthList, SwitchedOffAnswersAndTakesNothing) {
    auto list = open(false);
    list->add(user("A", "Accepted"));
    list->changeStatus(false);
    EXPECT_EQ(list->getBy("A"), nullptr);
    list->add(user("B", "Accepted"));
    EXPECT_TRUE(list->getAll().empty());
    list->changeStatus(true);
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(AuthList, UnreadableFileIsKeptAside) {
    std::filesystem::create_directories(file().parent_path());
    framework::writeFileAtomic(file(), "{not json");
    auto list = open(true);
    EXPECT_EQ(list->size(), 0u);
    list->add(user("A", "Accepted"));
    bool aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
        aside |= entry.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_TRUE(aside);
    EXPECT_EQ(open(true)->size(), 1u);
}

TEST_F(AuthList, AnUpdateAtTheBoundAppendsAndCompactsLater) {
    constexpr std::size_t kBound = 300;
    auto cache = open(true, kBound);
    std::vector<domain::User> users;
    for (std::size_t i = 0; i < kBound; ++i) users.push_back(user("T" + std::to_string(i), "Accepted"));
    ASSERT_TRUE(cache->applyBatch(std::move(users), {}, true, 1));
    const std::string written = *framework::readFile(file());
    cache->add(user("T7", "Blocked"));
    cache->add(user("NEW", "Accepted"));  // drops the oldest, T0
    // The store's file is not rewritten for an update; the journal holds a line per change.
    EXPECT_EQ(*framework::readFile(file()), written);
    const auto journal = framework::readFile(file().string() + ".journal");
    ASSERT_TRUE(journal);
    EXPECT_LT(journal->size(), 1024u);  // the file holds ~80 KB
    {
        auto reopened = open(true, kBound);
        EXPECT_EQ(reopened->size(), kBound);
        EXPECT_EQ(reopened->getBy("T7")->status, "Blocked");
        EXPECT_NE(reopened->getBy("NEW"), nullptr);
        EXPECT_EQ(reopened->getBy("T0"), nullptr);
    }
    // As many changes as entries: the file is rewritten and the journal emptied.
    for (std::size_t i = 0; i < kBound; ++i) cache->add(user("T500", i % 2 ? "Accepted" : "Blocked"));
    EXPECT_LT(framework::readFile(file().string() + ".journal")->size(), written.size());
    EXPECT_EQ(open(true, kBound)->getBy("T500")->status, "Accepted");
}

TEST_F(AuthList, ACrashWhileAppendingLosesNoEarlierChange) {
    {
        auto list = open(false);
        list->add(user("A", "Accepted"));
        list->add(user("B", "Blocked"));
        list->setVersion(3);
        EXPECT_TRUE(list->remove("A"));
    }
    // A change cut short by the crash, after the ones that were flushed.
    framework::appendFileDurable(file().string() + ".journal", R"({"add":{"idTag":"C","sta)");
    auto list = open(false);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(list->getBy("A"), nullptr);
    EXPECT_EQ(list->getBy("B")->status, "Blocked");
    EXPECT_EQ(list->version(), 3);
    // The next change is still read back after it.
    list->add(user("D", "Accepted"));
    EXPECT_NE(open(false)->getBy("D"), nullptr);
}

TEST_F(AuthList, IdTagsCompareRegardlessOfCase) {
    auto list = open(false);
    list->add(user("abc1", "Accepted"));
    list->add(user("ABC1", "Blocked"));  // the same id tag
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(list->getBy("Abc1")->status, "Blocked");
    EXPECT_TRUE(list->remove("aBC1"));
}

}  // namespace
