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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using namespace processes;
using namespace processes::test;

std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const unsigned char c : text) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

// One HTTP/1.1 request on a non-blocking connection from `source` to 127.0.0.1:`port`; poll()
// moves its bytes while the loop serves. The server closes after the answer.
class Client {
  public:
    Client(const std::string& source, std::uint16_t port, const std::string& path,
           const std::string& credentials)
        : out_("GET " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " +
               base64(credentials) + "\r\n\r\n") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS))
            ended_ = true;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // True once the connection has ended: answered and closed, or closed without an answer.
    bool poll() {
        if (ended_) return true;
        if (!out_.empty()) {
            const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0)
                out_.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
                ended_ = true;
            if (!out_.empty()) return ended_;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                in_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
            return ended_;
        }
    }
    // The answer's status; 0 while none came (or the connection was closed without one).
    int status() const {
        if (in_.size() < 12 || in_.compare(0, 5, "HTTP/") != 0) return 0;
        return std::atoi(in_.c_str() + 9);
    }
    bool hasHeader(std::string_view line) const { return in_.find(line) != std::string::npos; }

  private:
    int fd_ = -1;
    std::string out_;
    std::string in_;
    bool ended_ = false;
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

// One guess from each of 250 addresses: the server derives no more keys than its bound of
// failures, whatever address they come from, on the REST server and the web interface alike;
// the rest are answered 429 (or give their place to a newer connection). The operator, logged in
// before, still gets in on both, from the cache; a login not verified before waits too.
TEST(BremloLoginPeer, GuessesFromManyAddressesAreBoundForTheServerAndTheCachedLoginGetsIn) {
    Auxiliary aux;
    ASSERT_NE(aux.root->restServer(), nullptr);
    ASSERT_NE(aux.root->webInterface(), nullptr);
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.3", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              200);
    const auto derived = uiweb::pbkdf2Derivations();
    Clients guessers;
    for (int i = 0; i < 250; ++i) {
        const std::string source =
            "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        const bool web = i % 2 == 1;
        guessers.push_back(std::make_unique<Client>(source, web ? aux.webPort() : aux.restPort(),
                                                    web ? "/debug" : "/openapi.json",
                                                    "vorn:guess" + std::to_string(i)));
    }
    // The refusals of the derived guesses wait out their delay.
    EXPECT_TRUE(runUntil(
        aux.bench.loop,
        [&] { return ended(guessers) >= guessers.size() - uiweb::LoginThrottle::SERVER_FAILURES; },
        60.0, 0.0));
    EXPECT_LE(uiweb::pbkdf2Derivations() - derived, uiweb::LoginThrottle::SERVER_FAILURES);
    // Guesses from yet other addresses until the bound is reached (connections that gave their
    // place away before they were read may have left it short).
    for (int i = 1;
         uiweb::pbkdf2Derivations() - derived < uiweb::LoginThrottle::SERVER_FAILURES && i <= 20;
         ++i) {
        const auto before = uiweb::pbkdf2Derivations();
        guessers.push_back(std::make_unique<Client>("127.0.3." + std::to_string(i), aux.restPort(),
                                                    "/openapi.json",
                                                    "vorn:more" + std::to_string(i)));
        runUntil(
            aux.bench.loop,
            [&] { return guessers.back()->poll() || uiweb::pbkdf2Derivations() > before; }, 20.0,
            0.0);
    }
    EXPECT_EQ(uiweb::pbkdf2Derivations() - derived, uiweb::LoginThrottle::SERVER_FAILURES);
    EXPECT_EQ(withStatus(guessers, 200), 0u);
    EXPECT_GE(withStatus(guessers, 429), 1u);
    for (const auto& g : guessers)
        if (g->status() == 429) {
            EXPECT_TRUE(g->hasHeader("Retry-After: "));
        }
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.3", aux.restPort(), "/openapi.json", "vorn:vornpw"),
              200);
    EXPECT_EQ(answerTo(aux.bench.loop, "127.0.0.4", aux.webPort(), "/debug", "vorn:vornpw"), 200);
    EXPECT_EQ(
        answerTo(aux.bench.loop, "127.0.0.5", aux.restPort(), "/openapi.json", "service:code42"),
        429);
    EXPECT_EQ(uiweb::pbkdf2Derivations() - derived, uiweb::LoginThrottle::SERVER_FAILURES);
    // Once the failures have left the window, a login is derived again.
    aux.bench.loop.advance(uiweb::LoginThrottle::SERVER_WINDOW + 0.1);
    EXPECT_EQ(
        answerTo(aux.bench.loop, "127.0.0.5", aux.restPort(), "/openapi.json", "service:code42"),
        200);
}

}  // namespace
