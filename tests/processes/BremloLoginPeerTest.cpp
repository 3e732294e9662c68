// Password guessers against the auxiliary root's running REST server and web interface on
// 127.0.0.1, each client from a source address of its own in 127.0.0.0/8. The worker pool
// derives for real; virtual time stands still while the guesses arrive, so no refusal delay or
// throttle wait runs out meanwhile.

#include "processes/OstrivelBench.hpp"
#include "processes/PeerRun.hpp"

#include "net/RestService.hpp"
#include "processes/Bremlo.hpp"
#include "uiweb/LoginThrottle.hpp"
#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"

#include "support/SourcedHttpClient.hpp"

#include <algorithm>

namespace {

using namespace processes;
using namespace processes::test;

// One GET with Basic credentials from `source` to 127.0.0.1:`port`.
class Client : public testsupport::SourcedHttpClient {
  public:
    Client(const std::string& source, std::uint16_t port, const std::string& path,
           const std::string& credentials)
        : SourcedHttpClient(source, port, testsupport::basicGet(path, credentials)) {}
};

using Clients = std::vector<std::unique_ptr<Client>>;

std::size_t ended(Clients& clients) {
    std::size_t n = 0;
    for (auto& c : clients) n += c->poll();
    return n;
}

std::size_t withStatus(const Clients& clients, int status) {
    std::size_t n = 0;
    for (const auto& c : clients) n += c->status() == status;
    return n;
}

// The answer to one client; virtual time stands still.
int answerTo(framework::Loop& loop, const std::string& source, std::uint16_t port,
             const std::string& path, const std::string& credentials) {
    Client client(source, port, path, credentials);
    runUntil(
        loop, [&] { return client.poll(); }, 20.0, 0.0);
    return client.status();
}

struct Auxiliary {
    Auxiliary() {
        writeWebAccounts();
        root = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(),
                                                      .hubPort = 0,
                                                      .devMode = true,
                                                      .displayPagePort = 0});
        root->construct();
        // The service account's access code is derived at the start: counts start after it.
        if (!runUntil(
                bench.loop,
                [&] {
                    const auto* web = root->webInterface();
                    return web && web->pendingDerivations() == 0 &&
                           !web->accounts().at("service").stored.empty();
                },
                20.0, 0.0))
            ADD_FAILURE() << "the access code was not derived";
    }
    ~Auxiliary() {
        root.reset();
        bench.loop.runReady();
    }
    std::uint16_t restPort() const { return root->restServer()->port(); }
    std::uint16_t webPort() const { return root->webInterface()->port(); }

    OstrivelBench bench{{{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}},
                         {"System/REST/Enable", true}}};
    init::Belcove info{init::MainBoardType::BASE, 1};
    std::unique_ptr<Bremlo> root;
};

// 40 guessers from one address hold more than the REST server's 32 places: the first guess is
// derived and refused after the delay, which gives its place up; the others wait for that verdict
// and are answered 429 without a derivation (or give their place to a newer connection). The
// operator's login from another address is answered.
TEST(BremloLoginPeer, GuessersFromOneAddressAreThrottledOnTheRestServerAndTheOperatorGetsIn) {
    Auxiliary aux;
    ASSERT_NE(aux.root->restServer(), nullptr);
    const auto derived = uiweb::pbkdf2Derivations();
    Clients guessers;
    for (int i = 0; i < 40; ++i)
        guessers.push_back(std::make_unique<Client>("127.0.0.2", aux.restPort(), "/openapi.json",
                                                    "vorn:guess" + std::to_string(i)));
    // Every one but the first, whose refusal waits out its delay, is answered or let go.
    EXPECT_TRUE(runUntil(
        aux.bench.loop, [&] { return ended(guessers) >= guessers.size() - 1; }, 30.0, 0.0));
    EXPECT_EQ(uiweb::pbkdf2Derivations() - derived, 1u);
    EXPECT_EQ(withStatus(guessers, 200), 0u);
    EXPECT_GE(withStatus(guessers, 429), 1u);
    for (const auto& g : guessers)
        if (g->status() == 429) {
            EXPECT_TRUE(g->hasHeader("Retry-After: 5\r\n"));
        }
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.3", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              200);
    // The address waits out its back-off; its right password is not checked before.
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.2", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              429);
    aux.bench.loop.advance(uiweb::FAIL_DELAY_S + 0.1);
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.2", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              200);
}

// One guess from each of 250 addresses at once, on the REST server and the web interface alike:
// the server derives one key at a time, never two at once; the logins waiting for their turn are
// bounded below the listener's limit, the guesses beyond the bound are answered at once (429,
// with the time to wait), and connections not read yet give their place to newer ones. The
// operator's right password gets in from a fresh address, then from another one from the cache,
// on both.
TEST(BremloLoginPeer, GuessesFromManyAddressesWaitTheirTurnOrAreAnsweredAtOnceAndTheOperatorGetsIn) {
    Auxiliary aux;
    ASSERT_NE(aux.root->restServer(), nullptr);
    ASSERT_NE(aux.root->webInterface(), nullptr);
    const auto* web = aux.root->webInterface();
    const auto derived = uiweb::pbkdf2Derivations();
    Clients guessers;
    for (int i = 0; i < 250; ++i) {
        const std::string source =
            "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        const bool isWeb = i % 2 == 1;
        guessers.push_back(std::make_unique<Client>(source, isWeb ? aux.webPort() : aux.restPort(),
                                                    isWeb ? "/debug" : "/openapi.json",
                                                    "vorn:guess" + std::to_string(i)));
    }
    // Every guess is checked or answered busy; no two keys are derived at once.
    std::size_t mostAtOnce = 0;
    EXPECT_TRUE(runUntil(
        aux.bench.loop,
        [&] {
            ended(guessers);
            mostAtOnce = std::max(mostAtOnce, web->pendingDerivations());
            return ended(guessers) + (uiweb::pbkdf2Derivations() - derived) >= guessers.size() &&
                   web->pendingDerivations() == 0;
        },
        20.0, 0.0));
    EXPECT_LE(mostAtOnce, 1u);
    const auto checked = uiweb::pbkdf2Derivations() - derived;
    EXPECT_GE(checked, 1u);
    EXPECT_GE(withStatus(guessers, 429), 1u);
    for (const auto& g : guessers)
        if (g->status() == 429) {
            EXPECT_TRUE(g->hasHeader("Retry-After: 5\r\n"));
        }
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.4", aux.webPort(), "/debug", "vorn:vornpw"), 200);
    const auto verified = uiweb::pbkdf2Derivations();
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.5", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              200);
    EXPECT_EQ(uiweb::pbkdf2Derivations(), verified);
    // The refusals of the checked ones wait out their delay.
    aux.bench.loop.advance(uiweb::FAIL_DELAY_S + 0.1);
    EXPECT_TRUE(runUntil(aux.bench.loop, [&] { return ended(guessers) == guessers.size(); }, 10.0, 0.0));
    EXPECT_EQ(withStatus(guessers, 200), 0u);
    EXPECT_EQ(withStatus(guessers, 401), checked);
}

}  // namespace
