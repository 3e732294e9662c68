// Password guessers from many addresses against a Scarnel's running listener on 127.0.0.1, each
// client from a source address of its own, after a restart (nothing cached). A derivation takes
// one second of virtual time: the test lets each one end when the loop's clock has moved a
// second past its start, so the order and the overlap of derivations are the server's own.

#include "ScarnelBench.hpp"

#include "support/ListenerChurn.hpp"
#include "support/SourcedHttpClient.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <optional>

namespace uiweb::test {
namespace {

using testsupport::SourcedHttpClient;

// Threads of framework::WorkerPool::shared().
constexpr std::size_t kPoolThreads = 2;

// The derivations of a Scarnel, each held on its worker thread until the test ends it.
class DerivationGate {
  public:
    bool derive(const std::string& password, const std::string& stored) {
        std::unique_lock lock(mutex_);
        const double start = now_;
        auto& entry = running_.emplace_back(Running{.start = start});
        maxRunning_ = std::max(maxRunning_, inside());
        ++derived_;
        changed_.wait(lock, [&] { return entry.released || open_; });
        running_.erase(std::find_if(running_.begin(), running_.end(),
                                    [&](const Running& r) { return &r == &entry; }));
        lock.unlock();
        return verifyPasswordPbkdf2(password, stored);
    }
    // Ends every derivation that started a second or more before `now`.
    void advance(double now) {
        std::lock_guard lock(mutex_);
        now_ = now;
        for (auto& r : running_)
            if (r.start + 1.0 <= now + 1e-9) r.released = true;
        changed_.notify_all();
    }
    // From now on no derivation is held.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Derivations inside the gate that are not let go yet.
    std::size_t inside() const {
        if (open_) return 0;
        return static_cast<std::size_t>(std::count_if(running_.begin(), running_.end(),
                                                      [](const Running& r) { return !r.released; }));
    }
    std::size_t insideNow() const {
        std::lock_guard lock(mutex_);
        return inside();
    }
    std::size_t maxRunning() const {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    std::size_t derived() const {
        std::lock_guard lock(mutex_);
        return derived_;
    }

  private:
    struct Running {
        double start = 0;
        bool released = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Running> running_;
    double now_ = 0;
    bool open_ = false;
    std::size_t maxRunning_ = 0;
    std::size_t derived_ = 0;
};

// One peer address that logs in again as soon as it may: at once after a refusal, after the
// "Retry-After" of a 429.
struct Peer {
    std::string address;
    std::string credentials;
    double nextAt = 0;
    std::unique_ptr<SourcedHttpClient> client = nullptr;
    std::vector<int> answers = {};
    std::optional<double> admittedAt = std::nullopt;

    void step(std::uint16_t port, double now) {
        if (admittedAt) return;
        if (!client && now + 1e-9 >= nextAt)
            client = std::make_unique<SourcedHttpClient>(address, port,
                                                         testsupport::basicGet("/debug", credentials));
        if (!client || !client->poll()) return;
        const int status = client->status();
        answers.push_back(status);
        if (status == 200) admittedAt = now;
        nextAt = now;
        if (status == 429) nextAt += std::stod(client->header("Retry-After"));
        client.reset();
    }
};

// What the operator met among the guessers.
struct Outcome {
    std::optional<double> admittedAfter = std::nullopt;
    std::vector<int> answers = {};
    std::size_t givenWay = 0;
};

// The scenario below, while a peer on 127.0.0.1 keeps the listener full and, `churnCycles` times
// per 0.1 s, closes one idle connection and opens two (each time the oldest waiting one gives
// way).
Outcome operatorAmongGuessers(std::size_t churnCycles, int guesserCount = 20,
                              std::size_t listenerLimit = net::HttpServerOptions::DEFAULT_MAX_CONNECTIONS) {
    auto gate = std::make_shared<DerivationGate>();
    ScarnelOptions options;
    options.maxConnections = listenerLimit;
    options.verifyPassword = [gate](const std::string& password, const std::string& stored) {
        return gate->derive(password, stored);
    };
    ScarnelBench bench("Ambrel", options);
    // Held derivations go when the test ends, before the bench.
    const std::shared_ptr<void> release(nullptr, [gate](void*) { gate->open(); });
    // The operator got in before the restart; its verification is lost with it.
    auto before = bench.send("GET", "/debug", "vorn:vornpw");
    EXPECT_TRUE(bench.pump([&] { return gate->insideNow() == 1; }));
    gate->advance(bench.loop.monotonic() + 1.0);
    EXPECT_TRUE(bench.settle(before));
    EXPECT_EQ(before.request->responseCode(), 200);
    bench.scarnel.reset();
    ScarnelOptions again;
    again.listenAddress = "127.0.0.1";
    again.pages = bench.pages;
    again.accounts = WebAccountSettings{.vornHash = hashPasswordPbkdf2("vornpw", kSalt, 1000),
                                        .debugHash = hashPasswordPbkdf2("debugpw", kSalt, 1000)};
    again.verifyPassword = options.verifyPassword;
    again.maxConnections = listenerLimit;
    bench.scarnel =
        std::make_unique<Scarnel>(bench.loop, bench.router, bench.system, *bench.config, 0, again);
    EXPECT_EQ(bench.scarnel->cachedLogins(), 0u);
    const std::uint16_t port = bench.scarnel->port();
    const double start = bench.loop.monotonic();
    gate->advance(start);
    const std::size_t derivedBefore = gate->derived();

    std::vector<Peer> guessers;
    for (int n = 1; n <= guesserCount; ++n)
        guessers.push_back({.address = "127.0.9." + std::to_string(n),
                            .credentials = "vorn:guess" + std::to_string(n)});
    // The operator comes when the guessers are at it, from an address that never failed.
    Peer operatorPeer{.address = "127.0.8.1", .credentials = "vorn:vornpw", .nextAt = start + 5.0};
    std::optional<testsupport::ListenerChurn> churn;
    if (churnCycles) {
        churn.emplace(port, [&] { bench.loop.runReady(); });
        churn->fill(listenerLimit - guessers.size() - 1);
    }

    const double step = 0.1;
    while (bench.loop.monotonic() < start + 60.0 && !operatorPeer.admittedAt) {
        bench.loop.advance(step);
        const double now = bench.loop.monotonic();
        gate->advance(now);
        for (auto& g : guessers) g.step(port, now);
        operatorPeer.step(port, now);
        for (std::size_t n = 0; n < churnCycles; ++n) churn->cycle();
        // Every derivation the server started has reached the gate (as many as the shared
        // pool's threads run at once), every one let go has come back to the loop.
        EXPECT_TRUE(bench.pump([&] {
            return std::min(bench.scarnel->pendingDerivations(), kPoolThreads) == gate->insideNow();
        })) << "at " << now - start << " s";
    }
    // The guessers were checked meanwhile, and no two keys were derived at once: at most one
    // core, one second of work per second.
    const double elapsed = bench.loop.monotonic() - start;
    EXPECT_EQ(gate->maxRunning(), 1u);
    EXPECT_LE(static_cast<double>(gate->derived() - derivedBefore), elapsed + 1.0);
    std::size_t refused = 0;
    for (const auto& g : guessers) refused += std::count(g.answers.begin(), g.answers.end(), 401);
    // The server derived all along. (A churn, or a listener smaller than the guessers, closes
    // logins waiting out their refusal's delay: they give way.)
    EXPECT_GE(static_cast<double>(gate->derived() - derivedBefore), elapsed - 2.0);
    if (!churnCycles && guessers.size() + 1 < listenerLimit) {
        EXPECT_GE(refused, 10u);
    }
    for (const auto& g : guessers)
        EXPECT_EQ(std::count(g.answers.begin(), g.answers.end(), 200), 0) << g.address;
    Outcome outcome{.answers = operatorPeer.answers, .givenWay = churn ? churn->givenWay() : 0};
    if (operatorPeer.admittedAt) outcome.admittedAfter = *operatorPeer.admittedAt - start;
    return outcome;
}

// However many addresses guess against however small a listener, the operator's right password
// is answered and admitted within 30 s, and none of its connections is closed unanswered: the
// logins waiting for their turn are bounded below the listener's limit, and the guessers' further
// ones are refused at once.
TEST(ScarnelGuessers, TheOperatorGetsInWithinThirtySecondsWhateverTheGuessersAndTheListener) {
    for (const std::size_t limit : {std::size_t{8}, net::HttpServerOptions::DEFAULT_MAX_CONNECTIONS}) {
        for (const int guessers : {20, 40, 100}) {
            SCOPED_TRACE(std::to_string(guessers) + " guessers, a listener of " + std::to_string(limit));
            const Outcome calm = operatorAmongGuessers(0, guessers, limit);
            ASSERT_TRUE(calm.admittedAfter) << "answers: " << ::testing::PrintToString(calm.answers);
            EXPECT_LT(*calm.admittedAfter, 30.0);
            EXPECT_EQ(calm.answers.back(), 200);
            for (const int answer : calm.answers) EXPECT_TRUE(answer == 200 || answer == 429) << answer;
        }
    }
}

// A login waiting for its derivation turn keeps its connection: a peer that cycles idle
// connections closes none of the operator's unanswered (an answer 0), and the operator gets in
// as soon as without it.
TEST(ScarnelGuessers, APeerCyclingConnectionsClosesNoLoginThatWaitsForItsTurn) {
    const Outcome calm = operatorAmongGuessers(0);
    ASSERT_TRUE(calm.admittedAfter);
    for (const std::size_t cycles : {32u}) {
        SCOPED_TRACE(cycles);
        const Outcome churned = operatorAmongGuessers(cycles);
        ASSERT_TRUE(churned.admittedAfter) << "answers: " << ::testing::PrintToString(churned.answers);
        EXPECT_EQ(churned.answers, std::vector<int>{200});
        EXPECT_LE(*churned.admittedAfter, *calm.admittedAfter + 1.0);
        // The churn did make the listener give way all along.
        EXPECT_GT(churned.givenWay, cycles * 10);
    }
}

}  // namespace
}  // namespace uiweb::test
