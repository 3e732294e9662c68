// Accounts, the Basic authentication flow and the liveness of pending requests.
#include "uiweb/Scarnel.hpp"

#include "uiweb/Pbkdf2.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Utf8.hpp"
#include "net/Sha256.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cmath>

#include <openssl/crypto.h>

namespace uiweb {

namespace asio = boost::asio;

namespace {

// Counts a derivation in flight from its start until the loop has its result.
struct InFlight {
    explicit InFlight(std::shared_ptr<std::size_t> c) : count(std::move(c)) { ++*count; }
    ~InFlight() { --*count; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    std::shared_ptr<std::size_t> count;
};

const std::string kTracked = "_queltDisconnectTracked";
const std::string kLost = "_queltConnectionLost";

bool isUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = framework::decodeUtf8(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

std::string sha256(std::string_view bytes) {
    const auto digest = net::sha256(bytes);
    return {digest.begin(), digest.end()};
}

}  // namespace

void Scarnel::_trackDisconnect(net::HttpRequest& request) {
    if (request.flag(kTracked)) return;
    request.setFlag(kTracked, true);
    request.setFlag(kLost, false);
    // The request outlives its deferred: the failure handler only flags it.
    net::HttpRequest* raw = &request;
    request.notifyFinish().addErrback([raw](const framework::Failure&) {
        raw->setFlag(kLost, true);
        return std::any();
    });
}

bool Scarnel::_isRequestAlive(const net::HttpRequest& request) {
    if (request.finished()) return false;
    if (request.flag(kLost)) return false;
    return request.hasTransport();
}

net::HttpRenderResult Scarnel::authenticate(const std::shared_ptr<net::HttpRequest>& request,
                                            std::optional<std::string> expectedProfile) {
    auto credentials = net::basicCredentials(*request);
    if (!credentials) {
        _send401Later(request, "");
        return net::NotDoneYet{};
    }
    std::string username = std::move(credentials->username);
    std::string password = std::move(credentials->password);
    asio::co_spawn(reactor_.executor(),
                   checkFlow(alive_, request, std::move(username), std::move(password),
                             std::move(expectedProfile)),
                   asio::detached);
    return net::NotDoneYet{};
}

asio::awaitable<Scarnel::LoginVerdict> Scarnel::checkCredentials(
    std::shared_ptr<net::HttpRequest> request, std::string username, std::string password,
    std::optional<std::string> expectedProfile) {
    std::weak_ptr<bool> alive = alive_;
    const std::string peer = request->client();
    const auto ended = [this] {
        checkEnded_->set();
        checkEnded_->clear();
    };
    LoginVerdict verdict;
    try {
        // One check of an address at a time: a further login of it (a browser sends the
        // requests of a page at once) waits for the verdict, which may admit it from the cache,
        // and holds no place of the server meanwhile.
        if (loginThrottle_.checking(peer)) {
            const bool heldBack = request->heldBack();
            request->holdBack();
            ++loginsWaiting_;
            try {
                while (loginThrottle_.checking(peer)) {
                    auto wait = checkEnded_->wait();
                    co_await std::move(wait);
                }
            } catch (...) {
                if (alive.lock()) --loginsWaiting_;
                throw;
            }
            --loginsWaiting_;
            request->holdBack(heldBack);
        }
        // Steps on the accounts, the cache and the configuration stay on the loop; only
        // the derivation runs on the worker pool.
        const auto stored = [&]() -> std::optional<std::pair<std::string, std::string>> {
            if (!isUtf8(username)) return std::nullopt;
            const auto it = _accounts.find(username);
            if (it == _accounts.end()) return std::nullopt;
            if (expectedProfile && !it->second.rights.count(*expectedProfile)) return std::nullopt;
            if (username == SERVICE_ACCOUNT_USER) {
                const auto configured = config_.getValue(SERVICE_PASSWORD_PATH);
                if (configured.is_string()) {
                    const auto& text = configured.get_ref<const std::string&>();
                    if (text != it->second.stored && isStoredForm(text))
                        it->second = {text, CONFIG_RIGHTS};
                }
            }
            return std::pair{it->second.stored, sha256(password)};
        }();
        // A throttled peer is not checked at all, not even against the cache: a guess would
        // otherwise cost it nothing once the password is cached.
        const double now = reactor_.monotonic();
        if (const auto wait = loginThrottle_.waitOf(peer, now))
            co_return LoginVerdict{.ok = false, .retryAfter = *wait};
        // A password compared with the verified one needs no derivation: it is that one, or
        // refused like any wrong one. So is a login of no account.
        const auto cached = stored ? _authCache.find(username) : _authCache.end();
        const bool compared = cached != _authCache.end() && cached->second.first == stored->first;
        if (compared && CRYPTO_memcmp(cached->second.second.data(), stored->second.data(),
                                      stored->second.size()) == 0) {
            loginThrottle_.succeeded(peer);
            co_return LoginVerdict{.ok = true};
        }
        if (compared || !stored) {
            loginThrottle_.failed(peer, now);
            co_return LoginVerdict{.ok = false};
        }
        // One derivation at a time: a login waits for its turn and keeps its place on the server
        // meanwhile (one per address: its further logins wait above, giving way), so new
        // connections cannot close it unanswered. The waiting are bounded below the listener's
        // limit; one that finds no place, or whose place goes to an address with fewer strikes,
        // is answered at once and its address waits.
        const auto start = loginThrottle_.started(peer, now);
        if (start.displaced) ended();
        const auto busy = [&] {
            return LoginVerdict{.ok = false,
                                .retryAfter = loginThrottle_.waitOf(peer, reactor_.monotonic())
                                                  .value_or(LoginThrottle::BUSY_DELAY),
                                .busy = true};
        };
        if (!start.admitted) co_return busy();
        if (!loginThrottle_.turnOf(peer)) {
            ++loginsWaiting_;
            try {
                while (!loginThrottle_.turnOf(peer)) {
                    auto wait = checkEnded_->wait();
                    co_await std::move(wait);
                    // Its place went to an address with fewer strikes.
                    if (alive.lock() && !loginThrottle_.checking(peer)) {
                        --loginsWaiting_;
                        co_return busy();
                    }
                }
            } catch (...) {
                if (alive.lock()) {
                    --loginsWaiting_;
                    loginThrottle_.ended(peer);
                    ended();
                }
                throw;
            }
            --loginsWaiting_;
            // Gone while it waited: its turn passes on without a derivation.
            if (!request->hasTransport() || request->finished()) {
                loginThrottle_.ended(peer);
                ended();
                co_return LoginVerdict{.ok = false};
            }
        }
        loginThrottle_.deriving(peer);
        bool verified = false;
        {
            // A named function object: GCC 12 mishandles a lambda temporary converted
            // inside a co_await expression.
            std::function<bool()> work = [verify = verifyPassword_, password,
                                          storedValue = stored->first] {
                return verify(password, storedValue);
            };
            InFlight inFlight(pendingDerivations_);
            try {
                verified = co_await framework::WorkerPool::shared().run<bool>(std::move(work));
            } catch (...) {
                if (alive.lock()) {
                    loginThrottle_.ended(peer);
                    ended();
                }
                throw;
            }
            // Gone meanwhile: refuse without touching the object.
            if (!alive.lock()) co_return LoginVerdict{.ok = false};
            if (verified) _authCache[username] = *stored;
        }
        if (verified)
            loginThrottle_.succeeded(peer);
        else
            loginThrottle_.failed(peer, reactor_.monotonic());
        ended();
        verdict.ok = verified;
    } catch (...) {
        verdict.ok = std::nullopt;
    }
    co_return verdict;
}

asio::awaitable<void> Scarnel::checkFlow(std::weak_ptr<bool> alive,
                                         std::shared_ptr<net::HttpRequest> request,
                                         std::string username, std::string password,
                                         std::optional<std::string> expectedProfile) {
    // A spawned flow first runs after its spawner returned: the server may be gone by then.
    if (!alive.lock()) co_return;
    auto check =
        checkCredentials(request, username, std::move(password), std::move(expectedProfile));
    const LoginVerdict verdict = co_await std::move(check);
    if (!alive.lock()) co_return;
    try {
        checkDone(request, username, verdict);
    } catch (const std::exception& e) {
        logger_->error(std::string("Scarnel answer failed: ") + e.what());
    }
}

void Scarnel::checkDone(const std::shared_ptr<net::HttpRequest>& request,
                        const std::string& username, const LoginVerdict& verdict) {
    if (!_isRequestAlive(*request)) return;
    if (verdict.retryAfter) {
        _send429(request, *verdict.retryAfter, verdict.busy);
        return;
    }
    if (verdict.ok && *verdict.ok) {
        _continueAfterAuth(request);
        return;
    }
    // The delay keeps no place of the server that others need.
    request->holdBack();
    std::weak_ptr<bool> alive = alive_;
    reactor_.callLater(FAIL_DELAY_S, [this, alive, request, username] {
        if (alive.lock()) _send401Later(request, username);
    });
}

void Scarnel::_send429(const std::shared_ptr<net::HttpRequest>& request, double retryAfter, bool busy) {
    const auto seconds = static_cast<long long>(std::ceil(retryAfter));
    request->setHeader("Retry-After", std::to_string(seconds));
    request->setResponseCode(429);
    const std::string why = busy ? "Too many logins at once" : "Too many failed logins";
    outsideLog_->log(framework::LogLevel::Info, "Scarnel " + why, request->client(),
                     "Scarnel " + why + " from " + framework::OutsideLog::escaped(request->client()) +
                         ": refused for " + std::to_string(seconds) + " s");
    request->write(busy ? "too many logins at once" : "too many failed logins");
    request->finish();
}

void Scarnel::_send401Later(const std::shared_ptr<net::HttpRequest>& request,
                            const std::string& username) {
    if (!_isRequestAlive(*request)) return;
    request->setHeader("WWW-Authenticate", "Basic realm=\"Quelt\"");
    request->setResponseCode(401);
    if (!username.empty())
        outsideLog_->log(framework::LogLevel::Info, "Scarnel Access denied", request->client(),
                         "Scarnel Access denied for user: '" +
                             framework::OutsideLog::escaped(username) + "'");
    else
        outsideLog_->log(framework::LogLevel::Info, "Scarnel Request Authentication",
                         request->client(), "Scarnel Request Authentication");
    request->write("forbidden");
    request->finish();
}

void Scarnel::_continueAfterAuth(const std::shared_ptr<net::HttpRequest>& request) {
    if (!_isRequestAlive(*request)) return;
    std::string body;
    try {
        if (request->method() == "POST") {
            auto result = pages_->renderAfterAuthPostAsync(*this, request);
            // A command that answers later writes and finishes the request itself.
            if (std::holds_alternative<net::NotDoneYet>(result)) return;
            body = std::get<std::string>(std::move(result));
        } else {
            body = pages_->renderAfterAuthGet(*this, *request);
        }
    } catch (const std::exception& e) {
        body = pages_->renderError(*request, 500, e.what());
    } catch (...) {
        body = pages_->renderError(*request, 500, "unknown error");
    }
    request->write(body);
    request->finish();
}

void Scarnel::_setAccessCode() {
    const std::uint64_t generation = ++accessCodeGeneration_;
    if (!customPassword_.empty()) {
        _accounts[SERVICE_ACCOUNT_USER] = {customPassword_, CONFIG_RIGHTS};
        _ensurePasswordHashed(SERVICE_ACCOUNT_USER);
        return;
    }
    // Without an access code the account keeps an empty value and admits nobody: a hashed
    // empty code would admit the empty password.
    if (settings_.accessCode.empty() || settings_.serviceAccountSalt.empty()) {
        _accounts[SERVICE_ACCOUNT_USER] = {"", CONFIG_RIGHTS};
        return;
    }
    asio::co_spawn(
        reactor_.executor(),
        accessCodeFlow(alive_, generation, settings_.accessCode, settings_.serviceAccountSalt),
        asio::detached);
}

asio::awaitable<void> Scarnel::accessCodeFlow(std::weak_ptr<bool> alive, std::uint64_t generation,
                                              std::string code, std::string salt) {
    if (!alive.lock()) co_return;
    try {
        std::function<std::string()> work = [code, salt] {
            return hashPasswordPbkdf2(code, salt, PBKDF2_ITERATIONS);
        };
        InFlight inFlight(pendingDerivations_);
        std::string stored =
            co_await framework::WorkerPool::shared().run<std::string>(std::move(work));
        if (!alive.lock() || generation != accessCodeGeneration_) co_return;
        _accounts[SERVICE_ACCOUNT_USER] = {std::move(stored), CONFIG_RIGHTS};
    } catch (const std::exception& e) {
        if (alive.lock()) logger_->error(std::string("Scarnel access code: ") + e.what());
    }
}

void Scarnel::_ensurePasswordHashed(const std::string& username) {
    const auto it = _accounts.find(username);
    if (it == _accounts.end() || isStoredForm(it->second.stored)) return;
    asio::co_spawn(reactor_.executor(), hashFlow(alive_, it->second.stored), asio::detached);
}

asio::awaitable<std::string> Scarnel::derivePasswordHash(std::string plain) {
    std::function<std::string()> work = [plain = std::move(plain)] {
        return hashPasswordPbkdf2(plain);
    };
    InFlight inFlight(pendingDerivations_);
    std::string stored = co_await framework::WorkerPool::shared().run<std::string>(std::move(work));
    co_return stored;
}

asio::awaitable<void> Scarnel::hashFlow(std::weak_ptr<bool> alive, std::string plain) {
    if (!alive.lock()) co_return;
    try {
        std::function<std::string()> work = [plain] { return hashPasswordPbkdf2(plain); };
        InFlight inFlight(pendingDerivations_);
        std::string stored =
            co_await framework::WorkerPool::shared().run<std::string>(std::move(work));
        if (!alive.lock()) co_return;
        config_.setValue(SERVICE_PASSWORD_PATH, stored);
    } catch (const std::exception& e) {
        if (alive.lock()) logger_->error(std::string("Scarnel service password: ") + e.what());
    }
}

}  // namespace uiweb
