/*
 * Exercises the store of running sessions and the store of ended ones, mostly by writing a file,
 * closing the store and opening another on the same file. The fixture supplies a virtual loop, so
 * persistence and reservation expiry are driven by advancing time instead of waiting. Many tests
 * edit the JSON between two openings to imitate damage or files of another form. Sessions are
 * shared objects that tests change in place, so a change reaches the file by an explicit write or
 * by the periodic task.
 */
#include "domain/EndedSessions.hpp"
#include "domain/Sessions.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "support/NestedJson.hpp"
#include "support/WallClockStep.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using domain::Session;
using domain::SessionQuery;
using domain::Sessions;
namespace fs = std::filesystem;

// Gives each test its own directory, a virtual clock and an environment pointing at both loop and
// task manager. Tests hold their stores as locals, so these are gone before the fixture's members
// are destroyed.
class SessionsTest : public ::testing::Test {
  protected:
    SessionsTest() {
        // The random suffix keeps test processes running at the same time out of each other's
        // files.
        dir_ =
            fs::temp_directory_path() / ("sessions-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        environment_.reactor = &loop_;
        environment_.taskManager = &taskManager_;
        // A fixed start time makes the literal dates in the reservation tests meaningful:
        // 12:10:00Z is 600 seconds after this moment.
        loop_.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                 std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z
    }
    ~SessionsTest() override { fs::remove_all(dir_); }

    // Each call builds a new store on the same file, which is how the tests imitate a restart.
    // Warnings are collected in the fixture, so they add up over several openings until a test
    // clears them.
    std::unique_ptr<Sessions> open() {
        return std::make_unique<Sessions>(
            environment_,
            domain::SessionsOptions{
                .file = file(), .warn = [this](const std::string& w) { warnings_.push_back(w); }});
    }
    fs::path file() const { return dir_ / "data" / "sessions.json"; }

    // The loop is declared before the task manager because members are initialised in this order
    // and the task manager takes the loop in its constructor.
    framework::Loop loop_{framework::Loop::Mode::Virtual};
    framework::TaskManager taskManager_{loop_, "test"};
    framework::Environment environment_;
    fs::path dir_;
    std::vector<std::string> warnings_;
};

TEST_F(SessionsTest, NewSessionsStartInTheirInitialStates) {
    auto store = open();
    auto plain = store->createSession("Plug0", 1);
    auto authFirst = store->createSession("Plug1", 2, std::string("04A21F"));
    auto reserved = store->createReservedSession(7, std::string("2024-05-01T13:00:00Z"), "CAFE",
                                                 "Plug0", std::string("PARENT"));
    EXPECT_EQ(plain->state, Sessions::AWAITING_AUTH);
    // A session without a tag still has a user object, with an empty tag, so the checks may read
    // through the pointer.
    ASSERT_NE(plain->user, nullptr);
    EXPECT_EQ(plain->user->idTag, "");
    EXPECT_EQ(authFirst->user->idTag, "04A21F");
    EXPECT_EQ(reserved->state, Sessions::RESERVED);
    // A reservation names a plug but has no connector yet.
    EXPECT_EQ(reserved->connectorId, std::nullopt);
    EXPECT_EQ(reserved->user->parentIdTag, "PARENT");
    // Plain and reserved sessions draw on one numbering, so their ids must differ across both
    // kinds.
    EXPECT_NE(plain->sessionId, authFirst->sessionId);
    EXPECT_NE(authFirst->sessionId, reserved->sessionId);
}

TEST_F(SessionsTest, LookupsMatchEveryCriterionGiven) {
    auto store = open();
    auto a = store->createSession("Plug0", 1, std::string("AAA"));
    auto b = store->createSession("Plug1", 2, std::string("BBB"));
    auto c = store->createSession("Plug0", 1, std::string("CCC"));
    store->changeStateFor(c, Sessions::TRANSACTION_RUNNING);
    c->transactionId = 42;

    // Two sessions match Plug0, and the one created first is returned. Adding a state group below
    // narrows the same query to the third session.
    EXPECT_EQ(store->get({.plug = "Plug0"}), a);
    EXPECT_EQ(store->get({.plug = "Plug0", .sessionState = Sessions::TRANSACTION_RUNNING_STATES}),
              c);
    EXPECT_EQ(store->get({.sessionState = domain::StateGroup{Sessions::TRANSACTION_RUNNING}}), c);
    EXPECT_EQ(store->get({.transactionId = 42}), c);
    EXPECT_EQ(store->get({.idTag = "BBB"}), b);
    // Criteria are combined with "and": AAA exists, but on Plug0, so asking for it on Plug1 finds
    // nothing.
    EXPECT_EQ(store->get({.idTag = "AAA", .plug = "Plug1"}), nullptr);
    EXPECT_EQ(store->get({.sessionId = b->sessionId}), b);
    // The list form does not filter by session id.
    EXPECT_EQ(store->getList({.sessionId = b->sessionId}).size(), 3u);
    EXPECT_EQ(store->getList({.plug = "Plug0"}), (std::vector<domain::SessionPtr>{a, c}));
    EXPECT_TRUE(store->getList({.plug = "Plug9"}).empty());
    // A list is a copy: removing while walking it is safe.
    for (const auto& session : store->getList({})) store->removeSession(session);
    EXPECT_EQ(store->size(), 0u);
    // Removing a null session is accepted and does nothing.
    store->removeSession(nullptr);
}

TEST_F(SessionsTest, SessionsSurviveARestartThroughTheirFile) {
    std::string runningId;
    {
        auto store = open();
        auto running = store->createSession("Plug0", 1, std::string("04A21F"));
        running->user->bIsRemoteStart = true;
        running->transactionStart = {.time = 1714564800.5, .energy = 1000.0};
        running->powerSeries = {{1.0, 10.0}, {2.0, 11.5}};
        running->midData = std::make_shared<domain::EichrechtTransactionData>();
        running->midData->ocmfData = "OCMF|{}";
        store->changeStateFor(running, Sessions::TRANSACTION_RUNNING);
        // The id is set directly on the session after the state change, so the explicit write that
        // follows is what puts it in the file for certain.
        running->transactionId = 17;
        store->writeFileNow();
        // Created after the explicit write and still expected after the restart, so the store must
        // save it without being told to.
        store->createReservedSession(3, std::nullopt, "CAFE", "Plug1");
        runningId = running->sessionId;
    }
    auto restored = open();
    ASSERT_EQ(restored->size(), 2u);
    auto running = restored->get({.sessionId = runningId});
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(running->transactionId, 17);
    EXPECT_TRUE(running->user->bIsRemoteStart);
    EXPECT_EQ(running->transactionStart.time, 1714564800.5);
    // A reading that was never set comes back as its default, next to one that was set.
    EXPECT_EQ(running->transactionInterm, domain::TimeEnergy{});
    EXPECT_EQ(running->powerSeries.size(), 2u);
    ASSERT_NE(running->midData, nullptr);
    EXPECT_EQ(running->midData->ocmfData, "OCMF|{}");
    // The second place shows that sessions come back in the order they were created.
    EXPECT_EQ(restored->getAll()[1]->state, Sessions::RESERVED);
    // Numbering goes on after the restored sessions.
    auto next = restored->createSession("Plug0", 1);
    EXPECT_NE(next->sessionId, runningId);
    EXPECT_NE(next->sessionId, restored->getAll()[1]->sessionId);
    EXPECT_TRUE(warnings_.empty());
}

// Every number the store writes reads back into its field, at the ends of the field's range
// too: a central system may number its transactions beyond 2^31.
TEST_F(SessionsTest, EveryStoredIdReadsBackAtTheEndsOfItsRange) {
    struct Case {
        const char* name;
        std::int64_t transactionId;
        int connectorId;
        int reservationId;
    };
    // The transaction id is 64 bits wide, the other two are int. 3000000101 is above 2147483647,
    // so it would not survive a 32-bit field.
    const Case cases[] = {
        {"beyond 2^31", 3000000101LL, 1, 7},
        {"largest", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<int>::max(),
         std::numeric_limits<int>::max()},
        {"smallest", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<int>::min(),
         std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole data directory goes, so neither a session nor a file kept aside by the
        // previous case is left over.
        fs::remove_all(file().parent_path());
        warnings_.clear();
        std::string id;
        {
            // The block closes the first store before the second one opens the file.
            auto store = open();
            auto session =
                store->createReservedSession(c.reservationId, std::nullopt, "CAFE", "Plug0");
            session->connectorId = c.connectorId;
            session->transactionId = c.transactionId;
            store->writeFileNow();
            id = session->sessionId;
        }
        // The store is a temporary that ends with this statement; the returned pointer keeps the
        // session alive for the checks.
        auto restored = open()->get({.sessionId = id});
        ASSERT_NE(restored, nullptr) << (warnings_.empty() ? "" : warnings_[0]);
        EXPECT_EQ(restored->transactionId, c.transactionId);
        EXPECT_EQ(restored->connectorId, c.connectorId);
        EXPECT_EQ(restored->reservationId, c.reservationId);
        EXPECT_TRUE(warnings_.empty());
    }
}

TEST_F(SessionsTest, ValuesChangedInPlaceAreWrittenByThePeriodicTask) {
    auto store = open();
    auto session = store->createSession("Plug0", 1);
    session->transactionInterm = {.time = 5.0, .energy = 1234.0};
    // One second past the interval makes the periodic task run. No store method is called after
    // the change, so nothing else announces it.
    loop_.advance(Sessions::PERSIST_INTERVAL + 1);
    auto text = framework::readFile(file());
    ASSERT_TRUE(text);
    auto doc = nlohmann::ordered_json::parse(*text);
    // A reading is stored as a pair, time first and energy second, so index 1 holds the 1234.0.
    EXPECT_EQ(doc["sessions"][0]["transactionInterm"][1], 1234.0);
}

TEST_F(SessionsTest, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Not JSON, a version beyond every integer type, and nesting deeper than any file needs.
    for (const std::string& text :
         {std::string("{not json"),
          std::string(R"({"version": 1.4e44, "lastSessionNumber": 0, "sessions": []})"),
          R"({"version": 1, "lastSessionNumber": 0, "sessions": [], "extra": )" +
              testsupport::nestedJson(200000) + "}"}) {
        // The trace is cut to 80 characters because the nested text is far too long to print.
        SCOPED_TRACE(text.substr(0, 80));
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        warnings_.clear();
        framework::writeFileAtomic(file(), text);
        auto store = open();
        EXPECT_EQ(store->size(), 0u);
        ASSERT_EQ(warnings_.size(), 1u);
        // Either number is accepted as the suffix, so the test does not depend on where the
        // counting starts.
        EXPECT_TRUE(fs::exists(file().string() + ".corrupt-1") ||
                    fs::exists(file().string() + ".corrupt-0"))
            << warnings_[0];
        // After setting the bad file aside the store must still work and write a new file under
        // the usual name.
        store->createSession("Plug0", 1);
        EXPECT_TRUE(fs::exists(file()));
    }
}

// A number beyond the range of its field is damage like any other: the file is kept aside. A
// whole number written with a fraction part is read as before.
TEST_F(SessionsTest, ANumberBeyondItsFieldKeepsTheFileAside) {
    using Change = std::function<void(nlohmann::ordered_json&)>;
    // Each change spoils one value in a valid file. 4294967297 is 2^32 + 1: cut to 32 bits it
    // would be 1, the connector the session really had, so a silent wrap would look correct.
    // 9223372036854775808 is 2^63, one more than the largest int64.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"counter beyond every integer type", [](auto& doc) { doc["lastSessionNumber"] = 1e102; }},
        {"negative counter", [](auto& doc) { doc["lastSessionNumber"] = -3; }},
        {"connector beyond every integer type",
         [](auto& doc) { doc["sessions"][0]["connectorId"] = 1e102; }},
        {"connector beyond int",
         [](auto& doc) { doc["sessions"][0]["connectorId"] = 4294967297ULL; }},
        {"transaction beyond every integer type",
         [](auto& doc) { doc["sessions"][0]["transactionId"] = 1e102; }},
        {"transaction beyond int64",
         [](auto& doc) { doc["sessions"][0]["transactionId"] = 9223372036854775808ULL; }},
    };
    // Builds a valid file with one session, applies the change and opens a store on the result.
    // The directory and the warnings are cleared first, so each check sees the effects of its own
    // change, and the warnings of the last opening stay for the caller to read.
    const auto storeWith = [this](const Change& change) {
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        warnings_.clear();
        // The temporary store is destroyed at the end of this statement, so it cannot write over
        // the edited file later.
        open()->createSession("Plug0", 1);
        auto doc = nlohmann::ordered_json::parse(*framework::readFile(file()));
        change(doc);
        framework::writeFileAtomic(file(), doc.dump());
        return open();
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto store = storeWith(change);
        EXPECT_EQ(store->size(), 0u);
        ASSERT_EQ(warnings_.size(), 1u);
        // The text of the warning is checked too, so that a failure for another reason, such as a
        // parse error, does not pass.
        EXPECT_NE(warnings_[0].find("beyond the range"), std::string::npos) << warnings_[0];
        EXPECT_TRUE(fs::exists(file().string() + ".corrupt-1") ||
                    fs::exists(file().string() + ".corrupt-0"));
    }
    auto store = storeWith([](auto& doc) {
        doc["lastSessionNumber"] = 4.0;
        doc["sessions"][0]["connectorId"] = 2.0;
    });
    ASSERT_EQ(store->size(), 1u);
    EXPECT_EQ(store->getAll()[0]->connectorId, 2);
    // The restored session has id 1 but the counter reads 4.0, so the next id is 5: the counter is
    // used when it is ahead of the sessions.
    EXPECT_EQ(store->createSession("Plug0", 1)->sessionId, "5");
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SessionsTest, ReservationExpiresAtItsDate) {
    auto store = open();
    auto soon = store->createReservedSession(1, std::string("2024-05-01T12:10:00Z"), "A", "Plug0");
    // 14:05 at +02:00 is 12:05Z, five minutes after the start. Ignoring the offset would let it
    // run two hours longer.
    auto offset =
        store->createReservedSession(2, std::string("2024-05-01T14:05:00+02:00"), "B", "Plug1");
    auto garbage = store->createReservedSession(3, std::string("tomorrow"), "C", "Plug2");
    EXPECT_FALSE(store->checkReservationExpired(soon));
    EXPECT_FALSE(store->checkReservationExpired(offset));
    // A date that cannot be read counts as expired at once, so such a reservation does not hold
    // the plug forever.
    EXPECT_TRUE(store->checkReservationExpired(garbage));
    // 301 seconds on it is 12:05:01Z: the second reservation is over, the first has until 12:10.
    // Another 300 seconds bring 12:10:01Z and end that one as well.
    loop_.advance(301);
    EXPECT_FALSE(store->checkReservationExpired(soon));
    EXPECT_TRUE(store->checkReservationExpired(offset));
    loop_.advance(300);
    EXPECT_TRUE(store->checkReservationExpired(soon));
}

// A wall clock set three years ahead by mistake, and back, ends no reservation; its time left
// still runs out on the monotonic clock, in a store opened again too.
TEST_F(SessionsTest, AClockSetFarAheadByMistakeEndsNoReservation) {
    auto store = open();
    auto reserved =
        store->createReservedSession(1, std::string("2024-05-01T12:10:00Z"), "A", "Plug0");
    // Moves the wall clock alone, while loop_.advance lets time really pass. The difference
    // between the two is what this test is about.
    const auto step = [this](double seconds) { testsupport::stepWallClock(loop_, seconds); };
    const double threeYears = 3 * 365 * 86400.0;
    step(threeYears);
    loop_.advance(60);
    EXPECT_FALSE(store->checkReservationExpired(reserved));
    step(-threeYears);
    loop_.advance(60);
    EXPECT_FALSE(store->checkReservationExpired(reserved));
    // The old store is released first. Assigning straight away would build the new store while the
    // old one was still open on the same file.
    store.reset();
    store = open();
    reserved = store->get({.reservationId = 1});
    ASSERT_TRUE(reserved);
    step(threeYears);
    EXPECT_FALSE(store->checkReservationExpired(reserved));
    step(-threeYears);
    // 60 + 60 + 480 seconds make the full 600. The steps of the wall clock add nothing, and the
    // reservation counts as expired exactly at its end.
    loop_.advance(480);
    EXPECT_TRUE(store->checkReservationExpired(reserved));
}

// A reservation of 10 minutes ends 10 minutes on, by the monotonic clock: not earlier in a store
// opened while the wall clock reads three years ahead, nor later when the clock is set three
// years back.
TEST_F(SessionsTest, AReservationEndsByTheTimeItWasGivenWhateverTheWallClockReads) {
    const double threeYears = 3 * 365 * 86400.0;
    struct Case {
        const char* what;
        double step;  // s the wall clock steps, 1 minute on
        bool reopened;
    } cases[] = {{"a store opened at +3 y", threeYears, true},
                 {"a clock set 3 y back", -threeYears, false},
                 {"a store opened at -3 y", -threeYears, true}};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = open();
        // The file carries over from case to case, so each reservation gets an id of its own for
        // the lookup after reopening.
        ++id;
        // The expiry is taken from the loop's present wall time, because earlier cases have
        // already moved it on; a fixed date would no longer be 600 seconds ahead.
        const std::time_t at = static_cast<std::time_t>(loop_.wallSeconds()) + 600;
        std::tm utc{};
        gmtime_r(&at, &utc);
        char expiry[32];
        std::strftime(expiry, sizeof expiry, "%Y-%m-%dT%H:%M:%SZ", &utc);
        auto reserved = store->createReservedSession(id, expiry, "A", "Plug0");
        loop_.advance(60);
        testsupport::stepWallClock(loop_, c.step);
        if (c.reopened) {
            store.reset();
            store = open();
            reserved = store->get({.reservationId = id});
            ASSERT_TRUE(reserved);
        }
        EXPECT_FALSE(store->checkReservationExpired(reserved));
        // 60 + 480 = 540 seconds have passed, so a minute is left. The 61 seconds after that make
        // 601 and end it, whichever way the clock was stepped.
        loop_.advance(480);
        EXPECT_FALSE(store->checkReservationExpired(reserved));
        loop_.advance(61);
        EXPECT_TRUE(store->checkReservationExpired(reserved));
        store->removeSession(reserved);
        // Undoes the step, so the next case starts from a wall clock that differs just by the time
        // that really passed.
        testsupport::stepWallClock(loop_, -c.step);
    }
}

TEST(EndedSessionsTest, LookupFindsTheLatestEntryAndTheStoreIsBounded) {
    domain::EndedSessions ended;
    ended.addInfo({{"plugName", "Plug0"}, {"idTag", "04A21F"}, {"transactionId", 1}});
    auto latest = ended.addInfo({{"plugName", "Plug1"}, {"idTag", "04A21F"}, {"transactionId", 2}});
    // The tag is given in another spelling and both entries carry it: the lookup normalises it and
    // returns the later entry.
    EXPECT_EQ(ended.getForIdTag("04:a2:1f"), latest);
    EXPECT_EQ((*ended.getFromTransactionId(1))["plugName"], "Plug0");
    EXPECT_EQ(ended.getFromTransactionId(9), nullptr);
    // A transaction id beyond 2^31 is found by its whole value.
    auto large = ended.addInfo({{"plugName", "Plug1"}, {"transactionId", 3000000101LL}});
    EXPECT_EQ(ended.getFromTransactionId(3000000101LL), large);
    // Subtracting 2^32 gives -1294967195, the value that remains of the large id in 32 bits.
    // Finding an entry here would mean ids are compared after being cut.
    EXPECT_EQ(ended.getFromTransactionId(3000000101LL - (1LL << 32)), nullptr);
    EXPECT_EQ(ended.getForIdTag("FFFF"), nullptr);
    // A hundred more entries push out the earliest ones, so transaction 1, found above, is gone.
    for (int i = 0; i < 100; ++i) ended.addInfo({{"transactionId", 100 + i}});
    EXPECT_EQ(ended.getEndedSessions().size(), domain::EndedSessions::MAX_ENTRIES);
    EXPECT_EQ(ended.getFromTransactionId(1), nullptr);
}

// Persisted requests of the backend still name the sessions of an earlier run. Whatever is
// left of the session file, a new session never takes one of those ids.
TEST_F(SessionsTest, SessionIdsNeverRepeatThoseStillInUse) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        std::vector<std::string> inUse;
        std::string expected;
    };
    // The next id is one more than the highest number known, from the file's counter or the ids in
    // use: 9 and 3 give 10, 2 and 7 give 8. The order of the list does not matter, and "S-9" is no
    // plain number, so {"1", "S-9"} gives 2.
    const std::vector<Case> cases = {
        {"lost file", nullptr, {"1", "2", "3"}, "4"},
        {"unreadable file", "{not json", {"3", "1"}, "4"},
        {"ids of another form are skipped", nullptr, {"1", "S-9"}, "2"},
        {"file counter ahead", R"({"version": 1, "lastSessionNumber": 9, "sessions": []})",
         {"3"}, "10"},
        {"ids in use ahead of the file",
         R"({"version": 1, "lastSessionNumber": 2, "sessions": []})", {"7"}, "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        if (c.file) framework::writeFileAtomic(file(), c.file);
        // Built here and not through open(), which passes no ids in use.
        Sessions store(environment_, domain::SessionsOptions{.file = file(),
                                                             .warn = [](const std::string&) {},
                                                             .sessionIdsInUse = c.inUse});
        auto session = store.createSession("Plug0", 1);
        EXPECT_EQ(session->sessionId, c.expected);
        // Goes on creating sessions, so the numbering is checked beyond the first id as well.
        for (const auto& used : c.inUse) EXPECT_NE(store.createSession("Plug0")->sessionId, used);
    }
}

TEST_F(SessionsTest, IdsOfRestoredSessionsAreNotGivenAgain) {
    {
        auto store = open();
        store->createSession("Plug0", 1);
        store->createSession("Plug1", 2);
    }
    // A file whose counter is behind its own sessions (written by hand, or by an older release).
    auto text = framework::readFile(file());
    ASSERT_TRUE(text);
    auto doc = nlohmann::ordered_json::parse(*text);
    // The file still holds sessions 1 and 2, so counting from 0 would give out 1 again. The
    // highest restored id counts too, which makes the next one 3.
    doc["lastSessionNumber"] = 0;
    framework::writeFileAtomic(file(), doc.dump());
    auto store = open();
    EXPECT_EQ(store->createSession("Plug0", 1)->sessionId, "3");
}

// A field added in a later version reads back as written, and a file without it (an earlier
// version's) is still read, the field at its default.
TEST_F(SessionsTest, AFileWithoutALaterFieldIsStillRead) {
    // One row per field: how to set it, how to recognise the set value and how to recognise the
    // default. A field added to the session file later can be covered by a further row.
    struct Case {
        const char* key;
        std::function<void(Session&)> set;
        std::function<bool(const Session&)> isSet;
        std::function<bool(const Session&)> isDefault;
    };
    const Case cases[] = {
        {"bPaymentCaptured", [](Session& s) { s.bPaymentCaptured = true; },
         [](const Session& s) { return s.bPaymentCaptured; },
         [](const Session& s) { return !s.bPaymentCaptured; }},
        {"transactionDated",
         [](Session& s) { s.transactionDated = domain::DatedAt{1714568400.25, 1714564800.0}; },
         [](const Session& s) {
             return s.transactionDated == domain::DatedAt{1714568400.25, 1714564800.0};
         },
         [](const Session& s) { return !s.transactionDated; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fs::remove(file());
        {
            auto store = open();
            auto session = store->createSession("Plug0", 1, std::string("CARD"));
            c.set(*session);
            // The field was changed in place, so it must be written before the second store,
            // opened while this one still exists, reads the file.
            store->writeFileNow();
            auto restored = open();
            ASSERT_EQ(restored->size(), 1u);
            EXPECT_TRUE(c.isSet(*restored->getAll()[0]));
        }
        auto doc = nlohmann::ordered_json::parse(*framework::readFile(file()));
        // Without this check a misspelt key would erase nothing, and the test would no longer show
        // how a file without the field is read.
        ASSERT_TRUE(doc["sessions"][0].contains(c.key));
        doc["sessions"][0].erase(c.key);
        framework::writeFileAtomic(file(), doc.dump());
        auto store = open();
        ASSERT_EQ(store->size(), 1u);
        EXPECT_TRUE(c.isDefault(*store->getAll()[0]));
        EXPECT_TRUE(warnings_.empty());
    }
}

// A payment card's ended-session information carries its number masked; the receipt lookup by
// the card still finds it, and another card with the same last four digits does not.
TEST(EndedSessionsTest, ACardSessionIsFoundByItsNumberThoughItsInformationIsMasked) {
    domain::Session session;
    session.plug = "Plug0";
    session.user = std::make_shared<domain::User>(std::string("4111111111111111"));
    session.user->bIsEMV = true;
    auto info = session.getEndedTransactionInfo(nullptr);
    EXPECT_EQ(info["idTag"], "************1111");
    domain::EndedSessions ended;
    // The information holds the masked tag, so the real one is handed over separately for the
    // lookup.
    auto stored = ended.addInfo(std::move(info), session.user->idTag);
    EXPECT_EQ(ended.getForIdTag("4111111111111111"), stored);
    // This number has the same last four digits and length, so its masked form is identical; a
    // match on that form would hand out another customer's receipt.
    EXPECT_EQ(ended.getForIdTag("5500000000001111"), nullptr);
    EXPECT_EQ(ended.getForIdTag("************1111"), nullptr);
}

}  // namespace

namespace {

// The ended sessions outlive a restart in their file: bounded in number, a payment card's
// number masked (found again only by the masked form), an unreadable file kept aside.
TEST(EndedSessionsTest, TheFileKeepsTheLatestEntriesWithACardNumberMasked) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ended-sessions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "endedSessions.json";
    // The options capture this and the warnings by reference, so both must be declared before the
    // stores and outlive them.
    double now = 1714564800.0;
    std::vector<std::string> warnings;
    const domain::EndedSessionsOptions options{
        .file = file,
        .wallSeconds = [&] { return now; },
        .warn = [&](const std::string& text) { warnings.push_back(text); }};
    {
        domain::EndedSessions ended(options);
        for (int i = 0; i < 60; ++i)
            ended.addInfo({{"transactionId", i}, {"idTag", "TAG" + std::to_string(i)}});
        // The full number is passed for lookups while this store lives; the information itself
        // carries the masked form, and that is what the file keeps.
        ended.addInfo({{"transactionId", 100}, {"idTag", "************1111"}}, "4111111111111111",
                      true);
    }
    {
        domain::EndedSessions ended(options);
        const auto entries = ended.getEndedSessions();
        ASSERT_EQ(entries.size(), domain::EndedSessions::MAX_ENTRIES);
        // 61 entries were added and the first 11, ids 0 to 10, were dropped, which leaves 50: ids
        // 11 to 59 and the card's 100.
        EXPECT_EQ((*entries.front())["transactionId"], 11);
        EXPECT_EQ((*ended.getForIdTag("tag59"))["transactionId"], 59);
        // After the restart the full number is no longer known, so the plain lookup fails. With
        // the flag set, the number is masked first and compared with the stored form.
        EXPECT_EQ(ended.getForIdTag("4111111111111111"), nullptr);
        EXPECT_EQ((*ended.getForIdTag("4111111111111111", true))["transactionId"], 100);
        // One digit more gives 13 stars instead of 12, so the masked forms differ although the
        // last four digits agree.
        EXPECT_EQ(ended.getForIdTag("41111111111111111", true), nullptr);
    }
    EXPECT_TRUE(warnings.empty());
    // The JSON breaks off inside the list. The temporary stream closes at the end of the
    // statement, so the text is on file before the next store reads it.
    std::ofstream(file) << "{\"version\": 1, \"entries\": [";
    {
        domain::EndedSessions ended(options);
        EXPECT_TRUE(ended.getEndedSessions().empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("unreadable"), std::string::npos) << warnings[0];
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
