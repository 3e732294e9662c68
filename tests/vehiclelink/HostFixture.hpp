/*
 * Lets a host be driven without hardware and its effects read back. HostBench supplies the
 * services a host runs on, LoopbackPlug the plug record and the far end of its modem link. The
 * controller fake answers from public fields that a test sets beforehand and keeps the calls it
 * gets; the modem controller keeps them too, but then does its real work. Frames sent with
 * toHost() reach the host through the plug's HomePlug socket, and drainWire() collects what it
 * sent back. The bench has to outlive whatever is built on its loop and environment.
 */
#pragma once
// A plug for vehicle link host tests on the loop: the charge controller and modem controller
// fakes, a configuration store, and the plug record's sockets made on loopback.

#include "LoopbackSockets.hpp"
#include "domain/PelkPlugData.hpp"
#include "domain/PlugValues.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "security/support/TestPki.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/Tesmaro.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vltest {

using vehiclelink::ChargeControllerEvent;
using vehiclelink::CPStates;

// Has no logic of its own: getters return the public fields, and notifications are counted or
// appended in call order. An event sent here does not change cp; a test that wants another CP
// state sets it.
class FakeController : public vehiclelink::CcsChargeController {
  public:
    explicit FakeController(std::string name) : name_(std::move(name)) {}
    const std::string& plugName() const override { return name_; }
    std::string text() const override { return "ChargeController(" + name_ + ")"; }
    domain::PlugValues& plugValues() override { return values; }
    CPStates cpState() const override { return cp; }
    void send(ChargeControllerEvent event) override { events.push_back(event); }
    bool commRetryOngoing() const override { return retrying; }
    void commRetryFinished(int result) override { retryResults.push_back(result); }
    void setHalvekTime(double t) override { halvekTime = t; }
    void sessionStopRequest() override { ++stopRequests; }
    void carComProtocolFinished() override { ++protocolFinished; }
    void sequenceError() override { ++sequenceErrors; }
    // The call is noted before failChecks is looked at, so a check that throws still shows up in
    // validityChecks. The answer is limits as it stands, whatever voltage was passed in.
    vehiclelink::ChargeParameterLimits checkChargeParamValidity(double evMaxVoltage, bool inCurrentDemand) override {
        validityChecks.emplace_back(evMaxVoltage, inCurrentDemand);
        if (failChecks) throw std::runtime_error("charge controller down");
        return limits;
    }
    void updateMaxEvVoltage() override { ++maxEvVoltageUpdates; }
    void checkSessionTypeSwitch(bool requested) override { sessionTypeSwitches.push_back(requested); }
    std::array<double, 2> presentPowerRange() const override { return powerRange; }
    void chargeLog(const std::string& text) override { chargeLogLines.push_back(text); }
    void v2gConnectionClosed() override { ++connectionsClosed; }
    // Counts first, so the hook already sees the new number. The hook is optional, and calling an
    // empty std::function would throw.
    void vehicleTimedOut() override {
        ++timeouts;
        if (onVehicleTimedOut) onVehicleTimedOut();
    }

    domain::PlugValues values;
    vehiclelink::ChargeParameterLimits limits{true, 150, 920, 125, 50000};
    std::vector<std::pair<double, bool>> validityChecks;
    bool failChecks = false;
    int maxEvVoltageUpdates = 0;
    std::vector<bool> sessionTypeSwitches;
    std::array<double, 2> powerRange{0, 0};
    std::vector<std::string> chargeLogLines;
    int connectionsClosed = 0;
    int timeouts = 0;
    std::function<void()> onVehicleTimedOut;
    CPStates cp = CPStates::STATE_B;
    std::vector<ChargeControllerEvent> events;
    bool retrying = false;
    std::vector<int> retryResults;
    // Empty until the setter is called, which tells "not set" from a time of 0.
    std::optional<double> halvekTime;
    int stopRequests = 0;
    int protocolFinished = 0;
    int sequenceErrors = 0;

  private:
    std::string name_;
};

// The real modem controller, with its calls counted.
class RecordingQca : public vehiclelink::QCAControl {
  public:
    // Like the overrides below, records before it forwards, so a frame the real controller ignores
    // is kept as well. The span does not own its bytes; hence the copy.
    void receiveHPAVFrame(std::span<const std::uint8_t> frame) override {
        frames.emplace_back(frame.begin(), frame.end());
        QCAControl::receiveHPAVFrame(frame);
    }
    void hookUpSetNMKFunc(SetNmkFunction f) override {
        // Read before f is moved away. Passing an empty function withdraws the hook and turns this
        // back to false.
        hooked = static_cast<bool>(f);
        QCAControl::hookUpSetNMKFunc(std::move(f));
    }
    void setSLACStarted() override {
        // Counts calls, not associations: two starts without a finish between them count as 2,
        // though the real controller makes a key only for the first.
        ++started;
        QCAControl::setSLACStarted();
    }
    void setSLACFinished(bool ok) override {
        finished.push_back(ok);
        QCAControl::setSLACFinished(ok);
    }
    void setNewNMK() override {
        ++newKeys;
        QCAControl::setNewNMK();
    }
    std::vector<std::vector<std::uint8_t>> frames;
    bool hooked = false;
    int started = 0;
    std::vector<bool> finished;
    int newKeys = 0;
};

// One plug's record with loopback sockets; `wire` is the vehicle side of the HomePlug link.
struct LoopbackPlug {
    // With tcp false the record's tcpSocket is left alone, while the UDP, TLS and HomePlug sockets
    // are still made.
    explicit LoopbackPlug(const std::string& name, bool tcp = true) {
        plug = std::make_shared<domain::PelkPlugData>();
        plug->name = name;
        plug->plugType = domain::PlugValues::PLUG_TYPE_CCS;
        wire = attachLoopbackSockets(*plug, "lo", tcp);
    }
    // Closes only the vehicle's end; the record's sockets are held by their SocketHandles. The
    // descriptor has this one owner, so do not copy a LoopbackPlug.
    ~LoopbackPlug() { ::close(wire); }
    // Frames the host sent, without waiting.
    std::vector<std::vector<std::uint8_t>> drainWire() const {
        std::vector<std::vector<std::uint8_t>> out;
        std::uint8_t buffer[2048];
        for (;;) {
            // The pair is SOCK_SEQPACKET, so one recv gives exactly one frame and no reassembly is
            // needed. With nothing waiting it returns -1, and 0 once the host's end is closed;
            // both end the loop.
            const ssize_t n = ::recv(wire, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    }
    void toHost(const std::vector<std::uint8_t>& frame) const { ::send(wire, frame.data(), frame.size(), 0); }

    domain::PelkPlugDataPtr plug;
    int wire = -1;
};

// Loop, router, task manager, environment and a configuration store under a temporary root.
struct HostBench {
    // The temporary directory is made first and becomes the path root before the loop, router and
    // configuration are constructed. Virtual time is the default; pass another mode for tests that
    // need real time.
    explicit HostBench(framework::Loop::Mode mode = framework::Loop::Mode::Virtual) : root(dir.path()), loop(mode) {
        // The environment only points at the bench's members, so the bench must stay in place
        // while a host uses it.
        environment.reactor = &loop;
        environment.taskManager = &tasks;
        environment.router = &router;
        environment.deviceSerial = "1234567890";
        // Mail is processed by a task on the loop, so messages need the loop to run before they
        // reach their handlers.
        mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    }
    // The mail task works on the router and loop, so it is cancelled while both still exist.
    ~HostBench() { mail->cancel(); }
    // Keys are paths with slashes, such as OCPP/ConfigurationParameters/ISO15118PnCEnabled.
    void set(const std::string& key, const nlohmann::ordered_json& value) { config.setValue(key, value); }

    // Declaration order is construction order here: root and config need dir, and the router,
    // tasks and config need the loop.
    security::testing::TempDir dir;
    framework::Paths::ScopedRoot root;
    framework::Loop loop;
    framework::Router router{loop};
    framework::TaskManager tasks{loop, "CONTROL"};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir.path() / "chargebox.json"};
    framework::Environment environment;
    framework::TaskPtr mail;
};

}  // namespace vltest
