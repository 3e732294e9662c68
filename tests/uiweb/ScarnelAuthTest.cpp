/*
 * Sends Basic logins to the web server through a test bench and checks the answer, the log and how
 * many key derivations were spent. A login runs in two stages: the password check, which settle or
 * pump drives to its end, and for a wrong password a delay that passes only when the test advances
 * the loop's time. Tests therefore settle first and advance afterwards. The derivation counter is
 * read before and after a step and the readings are compared, never taken as absolute numbers. The
 * last test builds the server directly from a process environment instead.
 */
#include "ScarnelBench.hpp"
#include "framework/process/Environment.hpp"

namespace uiweb::test {
namespace {

TEST(ScarnelAuth, NoCredentialsAnswers401AtOnce) {
    ScarnelBench bench;
    const std::vector<std::pair<const char*, std::optional<std::string>>> headers = {
        {"no header", std::nullopt},
        {"lower-case scheme", "basic dm9ybjp2b3JucHc="},
        {"no blank after Basic", "Basicdm9ybjp2b3JucHc="},
        {"other scheme", "Bearer abc"},
        {"not base64", "Basic ***"},
        {"no colon", "Basic dm9ybg=="},
    };
    for (const auto& [name, value] : headers) {
        SCOPED_TRACE(name);
        std::vector<std::pair<std::string, std::string>> h;
        // nullopt leaves the header out altogether, which is not the same as sending an empty one.
        if (value) h.emplace_back("authorization", *value);
        auto sent = bench.send("GET", "/debug", std::nullopt, {}, "127.0.0.1", h);
        // Both hold at once: the call reports pending although the request is already finished. No
        // settle or advance comes between, which is what shows that the answer is immediate.
        EXPECT_TRUE(sent.pending());
        ASSERT_TRUE(sent.request->finished());
        EXPECT_EQ(sent.request->responseCode(), 401);
        EXPECT_EQ(sent.request->responseHeader("WWW-Authenticate"), "Basic realm=\"Quelt\"");
        EXPECT_EQ(sent.request->written(), "forbidden");
    }
    EXPECT_TRUE(bench.log->contains("Scarnel Request Authentication"));
}

TEST(ScarnelAuth, RefusalWaitsFiveSecondsOfLoopTime) {
    ScarnelBench bench;
    auto sent = bench.send("GET", "/debug", "vorn:wrong");
    ASSERT_TRUE(bench.settle(sent));
    EXPECT_FALSE(sent.request->finished());
    // 4.9 s and then 0.2 s more put the answer between 4.9 and 5.1 s after the check, on either
    // side of the five seconds.
    bench.loop.advance(4.9);
    EXPECT_FALSE(sent.request->finished());
    bench.loop.advance(0.2);
    ASSERT_TRUE(sent.request->finished());
    EXPECT_EQ(sent.request->responseCode(), 401);
    EXPECT_EQ(sent.request->written(), "forbidden");
    EXPECT_TRUE(bench.log->contains("Scarnel Access denied for user: 'vorn'"));
}

TEST(ScarnelAuth, AccountsAndProfiles) {
    ScarnelBench bench;
    // The service account is admitted to /config but not to /debug. The refused names cover
    // another case, a trailing blank, an unknown name, another account's password, an empty name
    // and bytes that are not valid UTF-8.
    struct Case {
        const char* credentials;
        const char* path;
        bool admitted;
    } cases[] = {
        {"vorn:vornpw", "/debug", true},       {"vorn:vornpw", "/config", true},
        {"debug:debugpw", "/selftest", true},  {"debug:debugpw", "/hmi/2", true},
        {"service:code42", "/config", true},   {"service:code42", "/debug", false},
        {"Debug:debugpw", "/debug", false},    {"debug :debugpw", "/debug", false},
        {"admin:vornpw", "/debug", false},     {"vorn:debugpw", "/debug", false},
        {":vornpw", "/debug", false},          {"\xff\xfe:vornpw", "/debug", false},
    };
    int address = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.credentials) + " " + c.path);
        // One address per case: the failures of one address in a row would be throttled.
        auto sent = bench.send("GET", c.path, std::string(c.credentials), {},
                               "127.0.0." + std::to_string(++address));
        ASSERT_TRUE(bench.settle(sent));
        // Runs for admitted cases too, so that one path serves both outcomes; a refused one has
        // its answer only after the five seconds.
        bench.loop.advance(5.1);
        ASSERT_TRUE(sent.request->finished());
        if (c.admitted) {
            EXPECT_EQ(sent.request->responseCode(), 200);
            EXPECT_EQ(sent.request->written(), std::string("page:") + c.path);
        } else {
            EXPECT_EQ(sent.request->responseCode(), 401);
        }
    }
    // Non-printable bytes of a user name are escaped in the log.
    EXPECT_TRUE(bench.log->contains("Scarnel Access denied for user: '\\xff\\xfe'"));
    // An empty user name logs like missing credentials.
    EXPECT_FALSE(bench.log->contains("user: ''"));
}

// Guesses from one address: the first is checked and refused after the delay, which holds no
// place of the server; the next ones are answered 429 at once, without a derivation, until the
// address may try again; after too many it is refused for a while, its right password too.
TEST(ScarnelAuth, FailedLoginsOfAnAddressAreAnswered429WithoutADerivation) {
    ScarnelBench bench;
    const std::string guesser = "10.1.1.1";
    auto first = bench.send("GET", "/debug", "vorn:guess1", {}, guesser);
    ASSERT_TRUE(bench.settle(first));
    EXPECT_FALSE(first.request->finished());
    EXPECT_TRUE(first.request->heldBack());
    // Read once the first guess has settled, so that its own derivation is included and any
    // increase would come from the second.
    const auto derived = pbkdf2Derivations();
    auto second = bench.send("GET", "/debug", "vorn:guess2", {}, guesser);
    ASSERT_TRUE(bench.pump([&] { return second.request->finished(); }));
    EXPECT_EQ(second.request->responseCode(), 429);
    // No loop time has passed since the first failure, so the full five seconds are still to wait.
    EXPECT_EQ(second.request->responseHeader("Retry-After"), "5");
    EXPECT_EQ(pbkdf2Derivations(), derived);
    EXPECT_TRUE(
        bench.log->contains("Scarnel Too many failed logins from 10.1.1.1: refused for 5 s"));
    // Another address is checked as ever.
    auto other = bench.send("GET", "/debug", "vorn:vornpw", {}, "10.1.1.2");
    ASSERT_TRUE(bench.pump([&] { return other.request->finished(); }));
    EXPECT_EQ(other.request->responseCode(), 200);
    bench.loop.advance(FAIL_DELAY_S + 0.1);
    EXPECT_EQ(first.request->responseCode(), 401);
    // Failing on: each guess waits out its back-off, until the address is refused.
    for (int n = 1; n < LoginThrottle::MAX_FAILURES; ++n) {
        // The first guess is already one failure and the one answered 429 was not checked, so
        // MAX_FAILURES - 1 more reach the limit: nine when it is ten.
        SCOPED_TRACE(n);
        auto guess = bench.send("GET", "/debug", "vorn:guess" + std::to_string(n + 2), {}, guesser);
        ASSERT_TRUE(bench.settle(guess));
        // The longest back-off covers both the delay of this 401 and the wait before the next
        // guess, whatever step the address has reached. A shorter advance would turn later guesses
        // into 429.
        bench.loop.advance(LoginThrottle::MAX_BACKOFF + 0.1);
        EXPECT_EQ(guess.request->responseCode(), 401);
    }
    const auto refusedFrom = pbkdf2Derivations();
    auto right = bench.send("GET", "/debug", "vorn:vornpw", {}, guesser);
    ASSERT_TRUE(bench.pump([&] { return right.request->finished(); }));
    EXPECT_EQ(right.request->responseCode(), 429);
    EXPECT_EQ(pbkdf2Derivations(), refusedFrom);
    // The refusal began before the loop's last advance, so a full REFUSAL from here is certainly
    // past its end.
    bench.loop.advance(LoginThrottle::REFUSAL);
    auto later = bench.send("GET", "/debug", "vorn:vornpw", {}, guesser);
    ASSERT_TRUE(bench.pump([&] { return later.request->finished(); }));
    EXPECT_EQ(later.request->responseCode(), 200);
}

// The user name ends at the first colon, so "vorn:a:b:c" is user "vorn" with password "a:b:c". A
// split at the last colon would look for a user "vorn:a:b".
TEST(ScarnelAuth, PasswordWithColonKeepsEverythingAfterTheFirst) {
    ScarnelOptions options;
    options.accounts = WebAccountSettings{.vornHash = hashPasswordPbkdf2("a:b:c", kSalt, 1000)};
    ScarnelBench bench("Wexmor", options);
    auto sent = bench.send("GET", "/debug", "vorn:a:b:c");
    ASSERT_TRUE(bench.settle(sent));
    ASSERT_TRUE(sent.request->finished());
    EXPECT_EQ(sent.request->responseCode(), 200);
}

TEST(ScarnelAuth, ClientGoneDuringCheckOrWaitGetsNothing) {
    ScarnelBench bench;
    // During the check.
    const auto before = pbkdf2Derivations();
    auto admitted = bench.send("GET", "/debug", "vorn:vornpw");
    // The loop has not run since the request was sent, so the client is gone before the verdict.
    admitted.request->connectionLost();
    // The verified check fills the cache and looks at the request in the same loop turn.
    ASSERT_TRUE(bench.pump([&] { return bench.scarnel->cachedLogins() == 1; }));
    // Shows that the password really was derived and the missing answer is not due to a check that
    // never ran.
    EXPECT_GT(pbkdf2Derivations(), before);
    bench.loop.advance(6);
    EXPECT_FALSE(admitted.request->finished());
    EXPECT_EQ(admitted.request->written(), "");
    // During the wait.
    auto refused = bench.send("GET", "/debug", "vorn:nope");
    ASSERT_TRUE(bench.settle(refused));
    refused.request->connectionLost();
    bench.loop.advance(6);
    EXPECT_FALSE(refused.request->finished());
    EXPECT_EQ(refused.request->written(), "");
    // The denial is logged with the answer at the end of the delay, not at the verdict, so a
    // client that leaves during the wait causes no line.
    EXPECT_FALSE(bench.log->contains("Access denied"));
}

// Once a password is verified it alone is right until the stored value changes: the cache
// admits it and refuses any other without a derivation, like any wrong password.
TEST(ScarnelAuth, ACachedLoginAndAGuessTheCacheProvesWrongNeedNoDerivation) {
    ScarnelBench bench;
    auto first = bench.send("GET", "/debug", "debug:debugpw");
    ASSERT_TRUE(bench.settle(first));
    ASSERT_TRUE(first.request->finished());
    const auto derived = pbkdf2Derivations();
    auto second = bench.send("GET", "/debug", "debug:debugpw");
    bench.loop.runReady();
    ASSERT_TRUE(bench.pump([&] { return second.request->finished(); }));
    EXPECT_EQ(second.request->responseCode(), 200);
    EXPECT_EQ(pbkdf2Derivations(), derived);
    auto wrong = bench.send("GET", "/debug", "debug:other");
    ASSERT_TRUE(bench.settle(wrong));
    EXPECT_EQ(pbkdf2Derivations(), derived);
    // The cache saves the derivation, but the refusal is still awaited through the usual delay.
    bench.loop.advance(5.1);
    EXPECT_EQ(wrong.request->responseCode(), 401);
    EXPECT_TRUE(bench.log->contains("Scarnel Access denied for user: 'debug'"));
}

TEST(ScarnelAuth, ChangedServicePasswordIsAdoptedAndTheOldOneRefused) {
    ScarnelBench bench;
    // The advance lets a refusal be answered and also outlasts the throttle's five seconds after a
    // first failure; without it the next login from the same address would get 429. EXPECT is used
    // because ASSERT needs a function that returns void.
    auto login = [&](const char* credentials) {
        auto sent = bench.send("GET", "/config", std::string(credentials));
        EXPECT_TRUE(bench.settle(sent));
        bench.loop.advance(5.1);
        return sent.request->responseCode();
    };
    EXPECT_EQ(login("service:code42"), 200);
    // The old password has just been verified and may be cached, so this also shows that a cached
    // login does not outlive a change of the stored value.
    bench.config->setValue("System/ServicePassword", hashPasswordPbkdf2("fresh", kSalt, 1000));
    EXPECT_EQ(login("service:code42"), 401);
    EXPECT_EQ(login("service:fresh"), 200);
    // A plain text in the configuration is ignored.
    bench.config->setValue("System/ServicePassword", "plain");
    EXPECT_EQ(login("service:plain"), 401);
    // The ignored text leaves the last valid hash in force instead of locking the account.
    EXPECT_EQ(login("service:fresh"), 200);
}

TEST(ScarnelAuth, PlainCustomPasswordIsStoredHashedAndThenVerifies) {
    ScarnelOptions options;
    options.customPassword = "letmein";
    ScarnelBench bench("Ambrel", options);
    // The hash is not expected to be in the configuration when the constructor returns; the loop
    // has to run until the stored form appears there.
    ASSERT_TRUE(bench.pump([&] {
        return isStoredForm(bench.config->getString("System/ServicePassword"));
    }));
    EXPECT_TRUE(verifyPasswordPbkdf2("letmein", bench.config->getString("System/ServicePassword")));
    auto sent = bench.send("GET", "/config", std::string("service:letmein"));
    ASSERT_TRUE(bench.settle(sent));
    EXPECT_EQ(sent.request->responseCode(), 200);
}

TEST(ScarnelAuth, WithoutAccessCodeTheServiceAccountAdmitsNobody) {
    ScarnelOptions options;
    options.accounts = WebAccountSettings{};
    ScarnelBench bench("Ambrel", options);
    // An empty password must not match an account that has no hash. The waits after the first
    // three failures are 5 s each, so advancing 5.1 s is enough for four logins; a fifth would
    // meet the 10 s wait.
    for (const char* credentials : {"service:", "service:x", "vorn:", "debug:"}) {
        SCOPED_TRACE(credentials);
        auto sent = bench.send("GET", "/config", std::string(credentials));
        ASSERT_TRUE(bench.settle(sent));
        bench.loop.advance(5.1);
        EXPECT_EQ(sent.request->responseCode(), 401);
    }
}

// Derivations and checks are spawned on the loop and first run after their spawner returned.
TEST(ScarnelAuth, AServerGoneBeforeItsSpawnedFlowsRunLeavesThemNothingToTouch) {
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "login check" : "access code derivation");
        ScarnelBench bench;
        if (login) {
            auto sent = bench.send("GET", "/config", std::string("service:code42"));
        } else {
            bench.scarnel->handleDeviceProps(domain::DevicePropertiesMsg{});
        }
        // The server has to go before the loop first runs, while the flow is spawned but has not
        // started.
        bench.scarnel.reset();
        // There is no value to check afterwards: a flow that touched the destroyed server would
        // show up as a crash or a sanitizer report.
        for (int i = 0; i < 3; ++i) bench.loop.runReady();
    }
}

TEST(ScarnelAuth, FailingRendererAnswers500) {
    ScarnelBench bench;
    bench.pages->fail = true;
    auto sent = bench.send("GET", "/debug", "vorn:vornpw");
    ASSERT_TRUE(bench.settle(sent));
    // The request is finished without an advance, so an error in rendering is not held back like a
    // wrong password.
    ASSERT_TRUE(sent.request->finished());
    EXPECT_EQ(sent.request->responseCode(), 500);
    EXPECT_NE(sent.request->written().find("renderer broke"), std::string::npos);
}

}  // namespace
}  // namespace uiweb::test

namespace uiweb::test {
namespace {

TEST(ScarnelConstruction, ProcessRootBuildsFromItsEnvironment) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    framework::Router router(loop);
    FakeSystem system("Wexmor");
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("uiweb-env-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The configuration and the server live in this inner block, so both are destroyed before
        // the directory with the configuration's path is removed.
        framework::Config config(loop, framework::Role::CHARGEBOX, dir / "c.json");
        ScarnelOptions options{.listenAddress = ScarnelOptions::listenAddressFor(true),
                               .accounts = WebAccountSettings{}};
        // The loop is set and the router is not, so the exception can be put down to the missing
        // router alone.
        framework::Environment noRouter;
        noRouter.reactor = &loop;
        EXPECT_THROW(Scarnel(noRouter, system, config, 0, options), std::invalid_argument);
        framework::Environment environment;
        environment.reactor = &loop;
        environment.router = &router;
        // Port 0 lets the system choose a free one, and port() then has to report the number
        // actually bound.
        Scarnel scarnel(environment, system, config, 0, options);
        EXPECT_NE(scarnel.port(), 0);
        EXPECT_EQ(&scarnel.router(), &router);
        EXPECT_EQ(scarnel.systemTypeName(), "Wexmor");
        EXPECT_EQ(ScarnelOptions::listenAddressFor(false), "0.0.0.0");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace uiweb::test
