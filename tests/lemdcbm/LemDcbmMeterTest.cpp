// The meter client against the meter peer over real sockets on a virtual loop: the records,
// the transport failures and the refresh of the current record.

#include "MeterPeer.hpp"
#include "cpc/fakes/LogCapture.hpp"

#include "mid/lemdcbm/LemDcbmMeter.hpp"

#include "framework/async/Task.hpp"
#include "framework/util/DateTimeHelpers.hpp"

#include <gtest/gtest.h>

#include <any>

namespace lemtest {
namespace {

using mid::LemDcbmMeter;
using mid::LemDcbmTransportError;
namespace asio = boost::asio;

// Drives the meter client against a separate peer process: commands put the peer into a state,
// client calls run over real sockets, and the results are compared with that state. Two clocks
// matter. Socket waits use real time, while timeouts and polling follow the virtual clock, which
// moves when a test advances it. One-shot operations go through the blocking helper below; a test
// that needs time to pass during a request creates its own task or uses polling. The loop, peer
// and client share one fixture, so each step inherits what earlier commands and calls left in the
// peer.
struct Bench {
    // The declaration order is the construction order: the peer pumps the loop until it is
    // listening, and the client needs the port that peer.url() then reports. Destruction runs in
    // reverse, so the loop outlives both.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    MeterPeer peer;
    LemDcbmMeter meter;

    explicit Bench(std::vector<std::string> options = {})
        : peer(loop, std::move(options)), meter(loop, peer.url(), {"Plug1"}) {
        // 1714564800 s after the epoch is 2024-05-01T12:00:00Z, the time the clock check expects
        // to reach the meter.
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800));
    }

    // Runs one client operation to its end (real I/O, the clock standing still).
    template <class T>
    T call(std::function<asio::awaitable<T>()> operation) {
        // The result sits in an optional, so T needs no default constructor. The coroutine holds
        // its own shared references to it and to the failure text.
        auto result = std::make_shared<std::optional<T>>();
        auto failure = std::make_shared<std::string>();
        // The lambda captures nothing and takes its state as parameters, because parameters are
        // copied into the coroutine frame while captures would stay in the lambda object. The
        // frame also keeps op alive, which matters when op is itself a coroutine that uses its
        // captures after a suspension.
        auto body = [](std::function<asio::awaitable<T>()> op, std::shared_ptr<std::optional<T>> out,
                       std::shared_ptr<std::string> error) -> asio::awaitable<void> {
            try {
                auto running = op();
                *out = co_await std::move(running);
            } catch (const LemDcbmTransportError& e) {
                *error = std::string("transport: ") + e.what();
            }
        };
        // A transport failure is carried out as text, and the prefix makes that text non-empty
        // even if what() is empty, so an empty string means no such failure. Other exceptions stay
        // with the task and are rethrown from it below.
        auto task = framework::Task::create(loop, body(std::move(operation), result, failure));
        // The 20 s limit is real time; the virtual clock is not advanced, so a request's deadline
        // does not come closer while this waits.
        EXPECT_TRUE(net::test::pumpUntil(loop, [&] { return task->done(); }, 20, {&peer.process()}));
        if (!failure->empty()) throw LemDcbmTransportError(*failure);
        if (task->exception()) std::rethrow_exception(task->exception());
        return **result;
    }
    // Only the transaction id varies between requests, so a different outcome comes from the id or
    // the meter's state.
    mid::LegalStartRequest startRequest(const std::string& id) {
        return mid::LegalStartTransactionRequest{.evse_id = "E-Plug1",
                                                 .transaction_id = id,
                                                 .client_id = "04A21F",
                                                 .tariff_id = 0,
                                                 .tt = "",
                                                 .uv = "",
                                                 .ud = "",
                                                 .cable_id = 1,
                                                 .user_data = "",
                                                 .sc = 11};
    }
};

// One transaction is followed from idle through running to stopped; the steps depend on this
// order.
TEST(LemDcbmMeter, TalksToTheMeter) {
    Bench bench;
    auto& m = bench.meter;
    EXPECT_EQ(bench.call<std::string>([&] { return m.decideAPIVersion(); }), LemDcbmMeter::DEFAULT_PATH_V2);
    const auto identity = bench.call<std::pair<std::string, std::string>>([&] { return m.getDeviceInformation(); });
    EXPECT_EQ(identity.first, "LEM-0001");
    EXPECT_EQ(identity.second.rfind("3059", 0), 0u);  // DER of a P-256 key, hex
    EXPECT_TRUE(bench.call<std::vector<mid::LemDcbmErrorEntry>>([&] { return m.getAllErrors(); }).empty());
    // The flags from both commands end up in one list, the errors first and the status entry last.
    bench.peer.command("errors METROLOGY_ERROR,SURPRISE");
    bench.peer.command("status TIME_SYNC_OK");
    const auto errors = bench.call<std::vector<mid::LemDcbmErrorEntry>>([&] { return m.getAllErrors(); });
    EXPECT_EQ(mid::errorListText(errors), "[METROLOGY_ERROR, SURPRISE, TIME_SYNC_OK]");
    EXPECT_EQ(errors.back(), mid::LemDcbmStatus::TIME_SYNC_OK);

    EXPECT_FALSE(bench.call<bool>([&] { return m.isTransactionOngoing(); }));
    // A MeterResult pairs an optional value with a text. A refusal by the meter comes back as an
    // empty value and the reason, not as an exception.
    auto [started, refusal] =
        bench.call<mid::MeterResult<nlohmann::ordered_json>>([&] { return m.startTransaction(bench.startRequest("7")); });
    EXPECT_TRUE(started);
    EXPECT_TRUE(bench.call<bool>([&] { return m.isTransactionOngoing(); }));
    // The id is a new one, so the refusal is due to transaction 7 still running and not to a
    // repeated id.
    auto [again, why] =
        bench.call<mid::MeterResult<nlohmann::ordered_json>>([&] { return m.startTransaction(bench.startRequest("8")); });
    EXPECT_FALSE(again);
    EXPECT_EQ(why, "a transaction is running");

    const auto running = bench.call<std::optional<mid::LegalLastTransactionResponse>>(
        [&] { return m.getTransaction(std::string("7")); });
    ASSERT_TRUE(running);
    // The same record type serves running and finished transactions; this flag tells them apart
    // and turns false after the stop.
    EXPECT_EQ(running->meter_value.intermediate_read, true);
    EXPECT_EQ(running->meter_value.sample_value.energy_unit, "kWh");
    const auto begin = bench.call<mid::MeterResult<std::string>>([&] { return m.getOcmf("7"); });
    ASSERT_TRUE(begin.first);
    EXPECT_EQ(begin.first->rfind("OCMF|{", 0), 0u);

    // The response keeps the meter's unit, so 0.5 kWh reads as 0.5 here; the polled record holds
    // 500 for the same energy.
    bench.peer.command("energy 0.5");
    const auto [final, stopError] =
        bench.call<mid::MeterResult<mid::LegalLastTransactionResponse>>([&] { return m.stopTransaction("7"); });
    ASSERT_TRUE(final);
    EXPECT_EQ(final->meter_value.intermediate_read, false);
    EXPECT_DOUBLE_EQ(final->meter_value.sample_value.energy_import, 0.5);
    // A second stop is an answer from the meter, so it arrives as a refusal text and leaves the
    // finished transaction in place.
    const auto [twice, twiceError] =
        bench.call<mid::MeterResult<mid::LegalLastTransactionResponse>>([&] { return m.stopTransaction("7"); });
    EXPECT_FALSE(twice);
    EXPECT_EQ(twiceError, "transaction already stopped");

    // Only the meter's own "not found" is an absent transaction.
    EXPECT_FALSE(bench.call<std::optional<mid::LegalLastTransactionResponse>>(
        [&] { return m.getTransaction(std::string("no/such id")); }));
    // Without an id the client gets the last transaction, here the stopped one.
    EXPECT_EQ(bench.call<std::optional<mid::LegalLastTransactionResponse>>([&] { return m.getTransaction(); })
                  ->transaction_id,
              "7");
    // The slash and the space must be percent-encoded, or the id would split into two path
    // segments and break the request line.
    EXPECT_NE(bench.peer.count("REQUEST GET /v2/transactions/no%2Fsuch%20id"), 0u);
    const auto logbook = bench.call<std::optional<mid::LogbookResponse>>([&] { return m.getLogbookEntries(); });
    ASSERT_TRUE(logbook);
    EXPECT_EQ(logbook->logbook.size(), 1u);

    // The clock the meter gets is the charger's (virtual) wall time.
    bench.call<int>([&]() -> asio::awaitable<int> {
        // The call helper stores a value of type T, which cannot be void, so this wrapper awaits
        // the setting and returns a dummy 0.
        auto setting = m.setTimeOnDevice();
        co_await std::move(setting);
        co_return 0;
    });
    // The full timestamp can be compared down to the millisecond because no call so far has
    // advanced the virtual clock.
    EXPECT_EQ(bench.peer.count("CLOCK 2024-05-01T12:00:00.000Z"), 1u);
}

TEST(LemDcbmMeter, TheVersionComesFromWhatTheMeterServes) {
    Bench v1({"--api", "v1"});
    EXPECT_EQ(v1.call<std::string>([&] { return v1.meter.decideAPIVersion(); }), LemDcbmMeter::DEFAULT_PATH_V1);
    // The decision is kept in the client, and the following transaction query relies on it.
    EXPECT_EQ(v1.meter.apiVersion(), LemDcbmMeter::DEFAULT_PATH_V1);
    EXPECT_FALSE(v1.call<bool>([&] { return v1.meter.isTransactionOngoing(); }));
    // A meter still booting (503) or one that does not answer has no version yet: the failure
    // is raised, not a refusal.
    v1.peer.command("booting");
    EXPECT_THROW(v1.call<std::string>([&] { return v1.meter.decideAPIVersion(); }),
                 LemDcbmTransportError);
    v1.peer.command("booted");
    // The same client succeeds after the failed attempt, so a failure must not leave it stuck
    // without a version.
    EXPECT_EQ(v1.call<std::string>([&] { return v1.meter.decideAPIVersion(); }),
              LemDcbmMeter::DEFAULT_PATH_V1);
    v1.peer.command("refuse");
    EXPECT_THROW(v1.call<std::string>([&] { return v1.meter.decideAPIVersion(); }),
                 LemDcbmTransportError);
}

TEST(LemDcbmMeter, TransportFailuresAreNeverAnswers) {
    Bench bench;
    auto& m = bench.meter;
    bench.peer.command("refuse");
    // The error list shows it; every other call raises it.
    EXPECT_EQ(bench.call<std::vector<mid::LemDcbmErrorEntry>>([&] { return m.getAllErrors(); }),
              std::vector<mid::LemDcbmErrorEntry>{mid::LemDcbmErrors::NO_CONNECTION_TO_DEVICE});
    EXPECT_THROW(bench.call<std::optional<mid::LegalLastTransactionResponse>>(
                     [&] { return m.getTransaction(std::string("7")); }),
                 LemDcbmTransportError);
    // Connections must be accepted again before the stall, so that the request reaches the peer
    // and then goes unanswered.
    bench.peer.command("accept");
    bench.peer.command("stall");
    // A stalled meter: nothing ends while the clock stands, the deadline ends it.
    auto outcome = std::make_shared<std::string>();
    // The call helper would block until the operation ends, but here the clock has to move during
    // the request, so the task is created directly.
    auto body = [](LemDcbmMeter& meter, std::shared_ptr<std::string> out) -> asio::awaitable<void> {
        try {
            auto fetching = meter.getTransaction(std::string("7"));
            auto t = co_await std::move(fetching);
            *out = t ? "answer" : "none";
        } catch (const LemDcbmTransportError& e) {
            *out = e.what();
        }
    };
    auto task = framework::Task::create(bench.loop, body(m, outcome));
    // The clock may move only once the peer has seen the request; otherwise the deadline would not
    // be tested against a request waiting for its answer.
    ASSERT_TRUE(net::test::pumpUntil(bench.loop, [&] { return bench.peer.count("REQUEST GET /v2/transactions/7") > 0; },
                                     20, {&bench.peer.process()}));
    // The two steps bracket the deadline: 0.1 s before it nothing has ended, 0.1 s after it the
    // request fails.
    bench.loop.advance(LemDcbmMeter::REQUEST_TIMEOUT - 0.1);
    EXPECT_TRUE(outcome->empty());
    bench.loop.advance(0.2);
    ASSERT_TRUE(net::test::pumpUntil(bench.loop, [&] { return task->done(); }, 20));
    EXPECT_NE(outcome->find("no complete answer within 10 s"), std::string::npos) << *outcome;
    bench.peer.command("unstall");
}

TEST(LemDcbmMeter, PollingRefreshesTheCurrentRecordInPlace) {
    Bench bench;
    auto& m = bench.meter;
    bench.call<mid::MeterResult<nlohmann::ordered_json>>([&] { return m.startTransaction(bench.startRequest("7")); });
    auto record = std::make_shared<domain::EichrechtTransactionData>();
    // Polling fills the record only if this id matches the transaction read from the meter.
    record->midTransactionId = "7";
    m.setCurrentPollData(record);
    m.startPolling();
    bench.peer.command("energy 0.25");
    bench.peer.command("power 11000");
    // Each round advances one interval and then gives the reply real time to arrive. The bound of
    // three turns a missing refresh into failed expectations instead of an endless loop.
    for (int i = 0; i < 3 && record->transactionEnergy == 0; ++i) {
        bench.loop.advance(LemDcbmMeter::POLL_INTERVAL);
        net::test::pumpUntil(bench.loop, [&] { return record->transactionEnergy > 0; }, 10, {&bench.peer.process()});
    }
    EXPECT_EQ(m.currentPollData(), record);
    EXPECT_DOUBLE_EQ(record->transactionEnergy, 250);
    // Energies in the record are in Wh: 0.25 kWh gives 250, and the register reads 1234500 at the
    // start plus 250, so 1234750.
    EXPECT_DOUBLE_EQ(record->currentEnergy, 1234750);
    EXPECT_DOUBLE_EQ(record->power, 11000);
    EXPECT_GT(record->currentTimestamp, 0);
    // A record of another transaction is left alone; stopping ends the refresh.
    auto other = std::make_shared<domain::EichrechtTransactionData>();
    other->midTransactionId = "other";
    m.setCurrentPollData(other);
    bench.loop.advance(LemDcbmMeter::POLL_INTERVAL);
    // The condition cannot become true, so this waits out 0.3 s of real time, giving a wrong
    // update the chance to show.
    net::test::pumpUntil(bench.loop, [&] { return false; }, 0.3, {&bench.peer.process()});
    EXPECT_EQ(other->transactionEnergy, 0);
    m.stopPolling();
    EXPECT_FALSE(m.isPolling());
}

// While the meter gives no reading (it refuses connections, or no longer knows the transaction)
// the record keeps its last energy, shows no power, and the client says why once.
TEST(LemDcbmMeter, WithoutAReadingTheRecordKeepsItsEnergyAndShowsNoPower) {
    struct Case {
        // The first field is the peer command that causes the outage, the second the log text
        // expected for it.
        const char* outage;
        const char* logged;
    };
    for (const auto& c : {Case{"refuse", "reading failed"}, Case{"wipe", "the meter knows no transaction 7"}}) {
        SCOPED_TRACE(c.outage);
        cpctest::LogCapture log{{"LemDcbmMeter"}};
        Bench bench;
        auto& m = bench.meter;
        bench.call<mid::MeterResult<nlohmann::ordered_json>>([&] { return m.startTransaction(bench.startRequest("7")); });
        auto record = std::make_shared<domain::EichrechtTransactionData>();
        record->midTransactionId = "7";
        m.setCurrentPollData(record);
        m.startPolling();
        bench.peer.command("energy 0.5");
        bench.peer.command("power 11000");
        // Runs up to five polls and reports whether the condition holds. Waiting for
        // requestsInFlight() to reach 0 lets each poll end before the clock moves on, so a slow
        // reply does not run into its deadline.
        const auto poll = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 5 && !done(); ++i) {
                bench.loop.advance(LemDcbmMeter::POLL_INTERVAL);
                net::test::pumpUntil(bench.loop, [&] { return m.requestsInFlight() == 0; }, 10,
                                     {&bench.peer.process()});
            }
            return done();
        };
        // Power must first be seen at 11000; a new record could otherwise pass the later check for
        // 0 without any outage. Energy was set before power, so the same reading carries both.
        ASSERT_TRUE(poll([&] { return record->power == 11000; }));
        bench.peer.command(c.outage);
        EXPECT_TRUE(poll([&] { return record->power == 0; }));
        EXPECT_DOUBLE_EQ(record->transactionEnergy, 500);
        // The values from before the outage stay: 1234500 Wh at the start plus 500 Wh.
        EXPECT_DOUBLE_EQ(record->currentEnergy, 1235000);
        // With a condition that stays false, five more intervals pass during the outage, so a
        // message repeated per poll would push the count above 1.
        poll([] { return false; });
        EXPECT_EQ(log.count(c.logged), 1u);
        m.stopPolling();
    }
}

}  // namespace
}  // namespace lemtest
