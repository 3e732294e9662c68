#pragma once
// The billing meter peer of tests/peers/billing_meter (Debian's python3 with
// python3-cryptography): started on a free port of 127.0.0.1, driven by its commands, its
// reports read back.

#include "net_ws/PeerProcess.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lemtest {

class MeterPeer {
  public:
    MeterPeer(framework::Loop& loop, std::vector<std::string> options = {})
        : loop_(loop), process_(command(std::move(options))) {
        const bool listening = net::test::pumpUntil(
            loop_, [this] { return !port().empty(); }, 30, {&process_});
        if (!listening) throw std::runtime_error("the meter peer did not start");
    }

    std::string url() { return "http://127.0.0.1:" + port(); }
    // Sends a command and waits (real time, the clock stands) until the peer has done it.
    void command(const std::string& line) {
        const std::string done = "OK " + line.substr(0, line.find(' '));
        const std::size_t before = count(done);
        process_.send(line);
        const bool ok = net::test::pumpUntil(loop_, [&] { return count(done) > before; }, 15,
                                             {&process_});
        if (!ok) ADD_FAILURE() << "meter peer did not do: " << line;
    }
    // "REQUEST <method> <path> <body>" lines so far.
    std::vector<std::string> requests() {
        process_.poll();
        std::vector<std::string> out;
        for (const auto& line : process_.lines())
            if (line.rfind("REQUEST ", 0) == 0) out.push_back(line.substr(8));
        return out;
    }
    // The JSON bodies of the requests to `path` with `method`.
    std::vector<nlohmann::ordered_json> bodies(const std::string& method, const std::string& path) {
        std::vector<nlohmann::ordered_json> out;
        const std::string prefix = method + " " + path + " ";
        for (const auto& r : requests())
            if (r.rfind(prefix, 0) == 0) out.push_back(nlohmann::ordered_json::parse(r.substr(prefix.size())));
        return out;
    }
    std::size_t count(const std::string& line) {
        process_.poll();
        std::size_t n = 0;
        for (const auto& l : process_.lines()) n += l == line || l.rfind(line + " ", 0) == 0;
        return n;
    }
    // The final OCMF text the meter signed for transaction `id`, empty when none yet.
    std::string signedData(const std::string& id) {
        process_.poll();
        const std::string prefix = "SIGNED " + id + " ";
        for (const auto& l : process_.lines())
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return {};
    }
    net::test::PeerProcess& process() { return process_; }

  private:
    static std::vector<std::string> command(std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(CHARGER_SOURCE_DIR) +
                                          "/tests/peers/billing_meter/meter_peer.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    std::string port() {
        process_.poll();
        for (const auto& line : process_.lines())
            if (line.rfind("LISTENING ", 0) == 0) return line.substr(10);
        return {};
    }

    framework::Loop& loop_;
    net::test::PeerProcess process_;
};

}  // namespace lemtest
