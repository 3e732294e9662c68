/*
 * Runs an Ostrivel on virtual time against settings written to disk just before it starts. The
 * bench's constructor stores those settings through a short-lived Config, and build() then hands
 * the root the same path together with a factory for FakeHubClients. A test steers a fake through
 * its public fields, moves the loop, and reads back what the fake, the log capture and the
 * watchdog recorded. buildControlRoot() instead gives a root a hub port and no factory, for tests
 * with a listening hub. Plug records and failure switches have to be set before the root is
 * constructed, and a root has to be destroyed before its bench.
 */
#pragma once
// A bench for the control process's root: a charge-box store in a directory of its own (the
// Paths root for the test), a virtual loop, an in-process mail office with a second router (the
// rest of the device), a recording hub client, and log capture.

#include "domain/ChargeControllerI.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/Paths.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/Belcove.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "processes/Ostrivel.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace processes::test {

using Json = nlohmann::ordered_json;

// A hub client the test connects and disconnects by hand.
class FakeHubClient : public net::DravonWebsocketClientInterface {
public:
    FakeHubClient(framework::Loop& loop, std::string clientId, net::DravonWebsocketClientOptions options)
        : loop_(loop), clientId(std::move(clientId)), options(std::move(options)) {}

    // The check is counted before it can throw. With failIsConnected = 2, two calls throw, the
    // third returns the state, and connectionChecks is then 3.
    bool isConnected() const override {
        ++connectionChecks;
        if (failIsConnected > 0) {
            --failIsConnected;
            throw std::runtime_error("client state unreadable");
        }
        return connected;
    }
    // The boot notification is recorded even when the client is already connected and the answer
    // is false. While acceptConnection is false the coroutine looks again every 0.1 s of virtual
    // time, so the loop must advance before a change is noticed.
    boost::asio::awaitable<bool> startConnection(net::DravonMessage bootNotification) override {
        boots.push_back(std::move(bootNotification));
        if (connected) co_return false;
        while (!acceptConnection) {
            auto wait = loop_.sleep(0.1);
            co_await std::move(wait);
        }
        connected = true;
        co_return true;
    }
    // Throwing comes before refusing: with failSends = 1 and refuseSends = 1, the first call
    // throws, the second returns false and the third is recorded. The connected flag is not
    // consulted, and failed or refused messages leave no entry in sent.
    boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) override {
        if (failSends > 0) {
            --failSends;
            throw std::runtime_error("send failed");
        }
        if (refuseSends > 0) {  // the link lost it: not written
            --refuseSends;
            co_return false;
        }
        sent.push_back({std::move(messageType), std::move(payload), false});
        sendTimes.push_back(loop_.monotonic());
        co_return true;
    }
    void drop() {
        // Cleared before the handler runs, so a handler that asks isConnected() already sees the
        // loss.
        connected = false;
        if (options.connectionLossHandler) options.connectionLossHandler();
    }

    framework::Loop& loop_;
    std::string clientId;
    net::DravonWebsocketClientOptions options;
    bool connected = false;
    bool acceptConnection = true;
    int failSends = 0;
    int refuseSends = 0;
    mutable int failIsConnected = 0;
    mutable int connectionChecks = 0;
    std::vector<net::DravonMessage> boots;
    std::vector<net::DravonMessage> sent;
    // Virtual seconds, parallel to sent: sendTimes[i] belongs to sent[i].
    std::vector<double> sendTimes;
};

struct Capture : framework::LogHandler {
    void handle(const framework::LogRecord& record) override {
        std::lock_guard lock(mutex);
        entries.push_back({std::string(record.loggerName), record.level, std::string(record.text)});
    }
    struct Entry {
        std::string logger;
        framework::LogLevel level;
        std::string text;
    };
    // Returns a copy, so the counting methods search without holding the mutex and logging can go
    // on meanwhile.
    std::vector<Entry> snapshot() const {
        std::lock_guard lock(mutex);
        return entries;
    }
    // Counts entries, not occurrences: a record that contains the text twice adds 1.
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& e : snapshot()) n += e.text.find(text) != std::string::npos;
        return n;
    }
    // The logger name must match exactly, while the text may be any part of the record.
    int countOn(std::string_view logger, std::string_view text) const {
        int n = 0;
        for (const auto& e : snapshot()) n += e.logger == logger && e.text.find(text) != std::string::npos;
        return n;
    }
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

struct RecordingWatchdog : hal::HardwareWatchdog {
    void feed() override { ++feeds; }
    int feeds = 0;
};

class OstrivelBench {
public:
    // The process id keeps parallel test processes apart and the counter keeps benches within one
    // process apart: the second bench of process 4711 uses "ostrivel-4711-1".
    explicit OstrivelBench(Json values = Json::object(), bool migrated = true)
        : dir_(std::filesystem::temp_directory_path() /
               ("ostrivel-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))),
          root_(dir_) {
        std::filesystem::create_directories(dir_);
        {
            framework::Config config(loop, framework::Role::CHARGEBOX, configPath());
            // Listeners on free ports: tests run side by side.
            Json defaults = {{"Device/Serial", "42"}, {"Device/Type", "drevis&charge"}, {"System/WebInterface/Port", 0},
                             {"System/REST/Port", 0}, {"Dispenser/Modbus/Port", 0}};
            // The caller's values win over the defaults: {"Device/Serial", ""} replaces "42", and
            // keys without a default are added.
            for (auto it = values.begin(); it != values.end(); ++it) defaults[it.key()] = *it;
            for (auto it = defaults.begin(); it != defaults.end(); ++it) config.setValue(it.key(), *it);
            config.setFullyMigrated(migrated);
            // The root receives the path, not this Config, so the values must be in the file
            // before the block ends.
            config.flush();
        }
        framework::getLogger("")->addHandler(capture);
        device.registerMailOffice(office, "DEVICE");
        deviceTask = framework::Task::create(loop, device.getMailProcessorLoop(), "Mail-Processing-DEVICE");
    }
    ~OstrivelBench() {
        // The order matters: the mail task is cancelled and the root destroyed first, then the
        // loop runs what became ready while the office and the loop still exist. The capture is
        // removed after that, so log records from the teardown still reach it.
        deviceTask->cancel();
        root.reset();
        loop.runReady();
        framework::getLogger("")->removeHandler(capture);
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path configPath() const { return dir_ / "chargebox.json"; }

    OstrivelOptions options() {
        return OstrivelOptions{
            .hubClientFactory =
                [this](framework::Loop& l, std::string id, net::DravonWebsocketClientOptions o)
                -> std::unique_ptr<net::DravonWebsocketClientInterface> {
                // Thrown before anything is recorded, so clients holds just those that were really
                // created.
                if (failClientId && id == *failClientId) throw std::runtime_error("no client for " + id);
                auto client = std::make_unique<FakeHubClient>(l, std::move(id), std::move(o));
                // Ownership goes to the caller of the factory. This pointer is for looking in from
                // the test and must not be used once the root has destroyed the client.
                clients.push_back(client.get());
                return client;
            },
            .configPath = configPath(),
            .simulatedHardware = true,
            // Tests run in parallel: each power stack's power-flow server on a free port.
            .powerFlowPort = 0};
    }

    // Builds the root and runs its assembly on the loop; the error of a step is rethrown.
    Ostrivel& build() {
        // Stored before construct(), so when a step throws, the partly assembled root stays
        // reachable and the destructor still takes it down.
        root = std::make_unique<Ostrivel>(loop, &watchdog, office, initInfo, options());
        root->construct();
        return *root;
    }

    FakeHubClient& consumerClient() { return *clients.at(0); }
    FakeHubClient* client(const std::string& id) {
        for (auto* c : clients)
            if (c->clientId == id) return c;
        return nullptr;
    }
    // Needs a constructed root; an unknown name throws instead of returning null.
    domain::ChargeControllerI& plug(const std::string& name) {
        for (const auto& p : *root->plugs())
            if (p->plugName() == name) return *p;
        throw std::out_of_range(name);
    }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    framework::MailOffice office;
    framework::Router device{loop};
    framework::TaskPtr deviceTask;
    RecordingWatchdog watchdog;
    init::Belcove initInfo{init::MainBoardType::CONTROLLER, 3};
    std::optional<std::string> failClientId;
    std::vector<FakeHubClient*> clients;
    std::unique_ptr<Ostrivel> root;

private:
    static std::atomic<int>& counter() {
        // One counter for the whole program, even when several test sources include this header.
        static std::atomic<int> n{0};
        return n;
    }
    std::filesystem::path dir_;
    framework::Paths::ScopedRoot root_;
};

// Plug records as the hardware initializer makes them.
inline domain::PelkPlugDataPtr plugRecord(const std::string& name, const std::string& type, int canId) {
    auto plug = std::make_shared<domain::PelkPlugData>();
    plug->name = name;
    plug->plugType = type;
    plug->canId = canId;
    return plug;
}

// The control root beside an auxiliary root whose hub listens on `hubPort`, with `plugs`
// (default: CCS plugs "Plug0" and "Plug1").
inline std::unique_ptr<Ostrivel> buildControlRoot(OstrivelBench& bench, std::uint16_t hubPort,
                                                  std::vector<domain::PelkPlugDataPtr> plugs = {}) {
    // Set before the root is made, since it is built from initInfo. An empty list selects the two
    // defaults, so it cannot ask for a root without plugs.
    bench.initInfo.initializedPlugs =
        plugs.empty() ? std::vector{plugRecord("Plug0", "CCS", 0x10), plugRecord("Plug1", "CCS", 0x11)}
                      : std::move(plugs);
    // The caller owns this root. bench.root stays unset unless the caller moves it there, which
    // plug() relies on, and bench.clients gains nothing from it.
    auto root = std::make_unique<Ostrivel>(
        bench.loop, &bench.watchdog, bench.office, bench.initInfo,
        OstrivelOptions{.hubPort = hubPort, .configPath = bench.configPath(), .simulatedHardware = true});
    root->construct();
    return root;
}

}  // namespace processes::test
