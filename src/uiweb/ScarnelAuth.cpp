// Accounts, the Basic authentication flow and the liveness of pending requests.
#include "uiweb/Scarnel.hpp"

#include "uiweb/Pbkdf2.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <openssl/crypto.h>
#include <openssl/sha.h>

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

std::optional<std::string> decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t n = 0;
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pad;
                n <<= 6;
                continue;
            }
            const int v = value(c);
            if (v < 0 || pad) return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = framework::decodeUtf8(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

std::string sha256(std::string_view bytes) {
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// Printable ASCII as it is, every other byte as \xNN.
std::string escapeForLog(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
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
    std::string username;
    std::string password;
    bool found = false;
    const auto values = request->getRawHeaders("authorization");
    if (!values.empty() && values.front().rfind("Basic ", 0) == 0) {
        if (const auto decoded = decodeBase64(std::string_view(values.front()).substr(6))) {
            const std::size_t colon = decoded->find(':');
            if (colon != std::string::npos) {
                username = decoded->substr(0, colon);
                password = decoded->substr(colon + 1);
                found = true;
            }
        }
    }
    if (!found) {
        _send401Later(request, "");
        return net::NotDoneYet{};
    }
    asio::co_spawn(reactor_.executor(),
                   checkFlow(alive_, request, std::move(username), std::move(password),
                             std::move(expectedProfile)),
        asio::detached);
    return net::NotDoneYet{};
}

asio::awaitable<void> Scarnel::checkFlow(std::weak_ptr<bool> alive,
                                         std::shared_ptr<net::HttpRequest> request,
                                         std::string username, std::string password,
                                         std::optional<std::string> expectedProfile) {
    std::optional<bool> ok;
    try {
        // Steps on the accounts, the cache and the configuration stay on the loop; only
        // the derivation runs on the worker pool.
        const auto stored = [&]() -> std::optional<std::pair<std::string, std::string>> {
            if (!isUtf8(username)) return std::nullopt;
            const auto it = _accounts.find(username);
            if (it == _accounts.end()) return std::nullopt;
            if (expectedProfile && !it->second.rights.count(*expectedProfile))
                return std::nullopt;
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
        if (!stored) {
            ok = false;
        } else {
            const auto cached = _authCache.find(username);
            if (cached != _authCache.end() && cached->second.first == stored->first &&
                CRYPTO_memcmp(cached->second.second.data(), stored->second.data(),
                              stored->second.size()) == 0) {
                ok = true;
            } else {
                // A named function object: GCC 12 mishandles a lambda temporary converted
                // inside a co_await expression.
                std::function<bool()> work = [password, storedValue = stored->first] {
                    return verifyPasswordPbkdf2(password, storedValue);
                };
                InFlight inFlight(pendingDerivations_);
                const bool verified =
                    co_await framework::WorkerPool::shared().run<bool>(std::move(work));
                if (!alive.lock()) co_return;
                if (verified) _authCache[username] = *stored;
                ok = verified;
            }
        }
    } catch (...) {
        ok = std::nullopt;
    }
    if (!alive.lock()) co_return;
    try {
        checkDone(request, username, ok);
    } catch (const std::exception& e) {
        logger_->error(std::string("Scarnel answer failed: ") + e.what());
    }
}

void Scarnel::checkDone(const std::shared_ptr<net::HttpRequest>& request,
                        const std::string& username, std::optional<bool> ok) {
    if (!_isRequestAlive(*request)) return;
    if (ok && *ok) {
        _continueAfterAuth(request);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    reactor_.callLater(FAIL_DELAY_S, [this, alive, request, username] {
        if (alive.lock()) _send401Later(request, username);
    });
}

void Scarnel::_send401Later(const std::shared_ptr<net::HttpRequest>& request,
                            const std::string& username) {
    if (!_isRequestAlive(*request)) return;
    request->setHeader("WWW-Authenticate", "Basic realm=\"Quelt\"");
    request->setResponseCode(401);
    if (!username.empty())
        logger_->info("Scarnel Access denied for user: '" + escapeForLog(username) + "'");
    else
        logger_->info("Scarnel Request Authentication");
    request->write("forbidden");
    request->finish();
}

void Scarnel::_continueAfterAuth(const std::shared_ptr<net::HttpRequest>& request) {
    if (!_isRequestAlive(*request)) return;
    std::string body;
    try {
        body = request->method() == "POST" ? pages_->renderAfterAuthPost(*this, *request)
                                            : pages_->renderAfterAuthGet(*this, *request);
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
    asio::co_spawn(reactor_.executor(),
                   accessCodeFlow(alive_, generation, settings_.accessCode, settings_.serviceAccountSalt),
                   asio::detached);
}

asio::awaitable<void> Scarnel::accessCodeFlow(std::weak_ptr<bool> alive, std::uint64_t generation,
                                              std::string code, std::string salt) {
    try {
        std::function<std::string()> work = [code, salt] {
            return hashPasswordPbkdf2(code, salt, PBKDF2_ITERATIONS);
        };
        InFlight inFlight(pendingDerivations_);
        std::string stored = co_await framework::WorkerPool::shared().run<std::string>(std::move(work));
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

asio::awaitable<void> Scarnel::hashFlow(std::weak_ptr<bool> alive, std::string plain) {
    try {
        std::function<std::string()> work = [plain] { return hashPasswordPbkdf2(plain); };
        InFlight inFlight(pendingDerivations_);
        std::string stored = co_await framework::WorkerPool::shared().run<std::string>(std::move(work));
        if (!alive.lock()) co_return;
        config_.setValue(SERVICE_PASSWORD_PATH, stored);
    } catch (const std::exception& e) {
        if (alive.lock()) logger_->error(std::string("Scarnel service password: ") + e.what());
    }
}

}  // namespace uiweb
