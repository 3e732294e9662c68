/*
 * Builds a Scarnel with its loop, router, configuration and page layer, and lets a test call
 * render() directly instead of going through a socket. A test makes a request with send(), which
 * returns either a finished answer or a pending one. Pending answers need settle() or pump() to
 * run the loop while the worker pool does its part. The page layer and the two log captures are
 * shared with the server, so a test can steer rendering and read what was logged while the server
 * lives.
 */
#pragma once
// A Scarnel on a virtual loop with fake requests: the worker pool runs for real, so pump() runs
// the loop's ready handlers (without moving its clock) until a condition holds.

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"

#include "domain/WebSystemI.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "net/HttpRequest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace uiweb::test {

struct FakeSystem : domain::WebSystemI {
    explicit FakeSystem(std::string n) : name(std::move(n)) {}
    std::string systemTypeName() const override { return name; }
    std::string name;
};

struct LogCapture : framework::LogHandler {
    // The text is copied into the list, so a line stays readable after the record is gone. The
    // lock, taken by the readers too, lets records arrive from another thread while a test
    // searches.
    void handle(const framework::LogRecord& record) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(record.text);
    }
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Page layer that names what it rendered; may be told to fail or to take time.
struct RecordingPages : ScarnelCorePages {
    // The hook runs before the fail check, so it also runs for a rendering that then throws, and
    // may itself set fail. Only "/" gets the real core page; a path such as "/debug" yields
    // "page:/debug".
    std::string renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) override {
        if (onRender) onRender();
        if (fail) throw std::runtime_error("renderer broke");
        if (request.path() == "/") return ScarnelCorePages::renderAfterAuthGet(server, request);
        return "page:" + request.path();
    }
    std::string renderAfterAuthPost(Scarnel&, net::HttpRequest& request) override {
        if (onRender) onRender();
        if (fail) throw std::runtime_error("command broke");
        return "command:" + request.content();
    }
    bool fail = false;
    std::function<void()> onRender;
};

inline const std::string kSalt = "0123456789abcdef";

struct ScarnelBench {
    // Accounts and pages are filled in only where the caller gave none, while the listen address
    // and stopwatch clock are overwritten in any case. prepare runs before the Scarnel is built,
    // so its settings are already there when the server first reads the configuration.
    explicit ScarnelBench(std::string systemType = "Ambrel", ScarnelOptions options = {},
                          std::function<void(framework::Config&)> prepare = {})
        : system(std::move(systemType)) {
        dir = std::filesystem::temp_directory_path() /
              ("uiweb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir);
        config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX,
                                                     dir / "chargebox.json");
        config->setValue("Device/Serial", "1234");
        if (prepare) prepare(*config);
        if (!options.accounts)
            options.accounts = WebAccountSettings{
                .vornHash = hashPasswordPbkdf2("vornpw", kSalt, 1000),
                .debugHash = hashPasswordPbkdf2("debugpw", kSalt, 1000),
                .serviceAccountSalt = kSalt,
                .accessCode = "code42"};
        // Must be read here: options is moved into the Scarnel below and its accounts may not be
        // looked at afterwards.
        const bool derivesAccessCode = !options.accounts->accessCode.empty();
        options.listenAddress = "127.0.0.1";
        // With pages of the caller's own, the bench's pages member is not connected to the server,
        // and setting its fail or onRender has no effect.
        if (!options.pages) options.pages = pages;
        // Reads the member at each call, so a test moves the stopwatch by assigning to clock. The
        // loop's virtual time is separate.
        options.stopwatchClock = [this] { return clock; };
        scarnel = std::make_unique<Scarnel>(loop, router, system, *config, 0, std::move(options));
        // Attached after construction, so lines logged inside the Scarnel's constructor are not
        // captured.
        framework::getLogger("Scarnel0")->addHandler(log);
        framework::getLogger(framework::WARNING_LOGGER_NAME)->addHandler(warnings);
        // The service account's access code is derived on the worker pool (when there is one).
        if (derivesAccessCode &&
            !pump([&] { return !scarnel->accounts().at("service").stored.empty(); }))
            ADD_FAILURE() << "the access code was not derived";
    }
    ~ScarnelBench() {
        framework::getLogger("Scarnel0")->removeHandler(log);
        framework::getLogger(framework::WARNING_LOGGER_NAME)->removeHandler(warnings);
        // Derivations still running must come back while the server exists, so this precedes the
        // reset. The result is ignored: after the time limit, teardown goes on regardless.
        pump([&] { return !scarnel || scarnel->pendingDerivations() == 0; });
        mail->cancel();
        // Gives the cancelled mail task a turn to unwind while the loop and router are still
        // there.
        loop.runReady();
        // The server was handed a reference to the configuration, so it goes first; the directory
        // is removed only once the configuration is gone.
        scarnel.reset();
        config.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Numbers the benches of one process from 0; together with the process id this keeps their
    // directories apart, also between test processes running in parallel.
    static int& counter() {
        static int n = 0;
        return n;
    }

    // Runs ready handlers until `done` holds; false after 20 s of real time.
    bool pump(const std::function<bool()>& done) {
        // Measured on the real clock, since the virtual one stands still here. The condition is
        // tested before the deadline, so it is checked at least once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            loop.runReady();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Base64 by hand: "a:b" is the bytes 61 3A 62 in hex, split into the six-bit values 24, 19,
    // 41, 34, giving "Basic YTpi".
    static std::string basic(std::string_view credentials) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out = "Basic ";
        std::size_t i = 0;
        for (; i + 2 < credentials.size(); i += 3) {
            // The cast to an unsigned byte keeps characters above 127 from sign-extending into the
            // neighbouring bits.
            const unsigned n = (unsigned(std::uint8_t(credentials[i])) << 16) |
                               (unsigned(std::uint8_t(credentials[i + 1])) << 8) |
                               unsigned(std::uint8_t(credentials[i + 2]));
            for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
        }
        // One byte left over gives two characters and "==" ("a" becomes "YQ=="), two give three
        // and "=" ("a:" becomes "YTo="). With none left, nothing is added.
        if (credentials.size() - i == 1) {
            const unsigned n = unsigned(std::uint8_t(credentials[i])) << 16;
            out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
        } else if (credentials.size() - i == 2) {
            const unsigned n = (unsigned(std::uint8_t(credentials[i])) << 16) |
                               (unsigned(std::uint8_t(credentials[i + 1])) << 8);
            out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
        }
        return out;
    }

    struct Sent {
        std::shared_ptr<net::HttpRequest> request;
        net::HttpRenderResult result;
        bool pending() const { return std::holds_alternative<net::NotDoneYet>(result); }
    };

    // Text answers are written and finished here; for a pending one the caller must run the loop.
    // Extra headers are appended, not replaced, so a Content-Type passed along with a body stands
    // beside the form type.
    Sent send(std::string method, std::string uri, std::optional<std::string> credentials = {},
              std::string body = {}, std::string client = "127.0.0.1",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        net::HttpRequest::Head head{.method = std::move(method), .uri = std::move(uri)};
        if (credentials) head.headers.emplace_back("Authorization", basic(*credentials));
        if (!body.empty())
            head.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        for (auto& h : headers) head.headers.push_back(std::move(h));
        head.body = std::move(body);
        head.client = std::move(client);
        auto request = std::make_shared<net::HttpRequest>(std::move(head));
        auto result = scarnel->render(request);
        if (auto* text = std::get_if<std::string>(&result)) {
            request->write(*text);
            request->finish();
        }
        return {request, std::move(result)};
    }

    // A pending request whose check has come back: answered, or waiting for the 401.
    bool settle(const Sent& sent) {
        // The baseline is taken on entry, so call this before running the loop after send(): a
        // timer already started would be counted in, and a refusal would go unnoticed until the
        // request finishes or pump() gives up.
        const std::size_t timers = loop.pendingTimers();
        return pump([&] { return sent.request->finished() || loop.pendingTimers() > timers; });
    }

    std::filesystem::path dir;
    // Declared ahead of the members built on it, so it is destroyed after them.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    FakeSystem system;
    std::unique_ptr<framework::Config> config;
    std::shared_ptr<RecordingPages> pages = std::make_shared<RecordingPages>();
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    std::shared_ptr<LogCapture> warnings = std::make_shared<LogCapture>();
    double clock = 0;
    std::unique_ptr<Scarnel> scarnel;
};

}  // namespace uiweb::test
