#pragma once
// Headless Chromium driven by tests/peers/browser/cdp_driver.js: one JSON command per line,
// one "REPLY" line back. While a reply is awaited the test's loop keeps serving (`serve`), so
// the browser can talk to a server on that loop. Every wait is bounded.

#include "modbus/PeerProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace uiweb::test {

class BrowserDriver {
  public:
    static constexpr const char* CHROMIUM = "/usr/bin/chromium";
    static bool available() { return std::filesystem::exists(CHROMIUM); }

    explicit BrowserDriver(std::function<void()> serve)
        : serve_(std::move(serve)),
          peer_({"/usr/bin/env", "node", CHARGER_SOURCE_DIR "/tests/peers/browser/cdp_driver.js",
                 "--chromium", CHROMIUM, "--lifetime", "240"}) {
        peer_.enableStdin();
    }
    ~BrowserDriver() { quit(); }

    // True once the browser is attached; the reason is in output() otherwise.
    bool start() {
        peer_.start();
        started_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = wait("", 1.0);
            if (line && line->rfind("READY", 0) == 0) return true;
            if (line && line->rfind("FAILED", 0) == 0) return false;
        }
        return false;
    }

    // Sends a command and returns its reply; {"ok": false, "error": ...} when none came in time.
    nlohmann::json command(nlohmann::json cmd, double seconds = 60.0) {
        cmd["id"] = ++id_;
        if (!cmd.contains("timeout")) cmd["timeout"] = seconds - 5.0;
        if (!peer_.writeLine(cmd.dump())) return {{"ok", false}, {"error", "driver gone"}};
        for (;;) {
            const auto line = wait("REPLY ", seconds);
            if (!line) return {{"ok", false}, {"error", "no reply in time"}};
            auto reply = nlohmann::json::parse(line->substr(6), nullptr, false);
            if (reply.is_object() && reply.value("id", -1) == id_) return reply;
        }
    }

    nlohmann::json eval(const std::string& expr) { return command({{"cmd", "eval"}, {"expr", expr}}); }
    // The value of an expression, as text ("" when it failed).
    std::string text(const std::string& expr) {
        const auto reply = eval(expr);
        return reply.value("ok", false) && reply["value"].is_string() ? reply["value"].get<std::string>()
                                                                     : std::string();
    }

    void quit() {
        if (!started_) return;
        started_ = false;
        if (peer_.running()) {
            nlohmann::json cmd = {{"cmd", "quit"}, {"id", ++id_}};
            if (peer_.writeLine(cmd.dump())) wait("REPLY ", 10.0);
            // The driver closes the browser, then says so and ends.
            wait("BYE", 5.0);
        }
        peer_.stop();
    }

    const std::string& output() const { return peer_.output(); }

  private:
    std::optional<std::string> wait(const std::string& prefix, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (serve_) serve_();
            if (auto line = peer_.waitForLine(prefix, 0.005)) return line;
        }
        return std::nullopt;
    }

    std::function<void()> serve_;
    utils::testing::PeerProcess peer_;
    bool started_ = false;
    int id_ = 0;
};

}  // namespace uiweb::test
