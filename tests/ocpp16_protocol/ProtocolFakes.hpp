/*
 * Replaces both neighbours of the protocol client with objects whose state a test sets and reads
 * directly. A message the client sends lands in a list together with its deferred result; a test
 * picks it from there and completes it with an answer, an error or the message itself, which runs
 * the client's callbacks within that same call. In the other direction the client's questions are
 * answered from public maps and flags, and its orders are appended to public lists in the order
 * they came. Two optional hooks let status sequences and sampling runs act instead of just being
 * recorded. Recorded times stay 0 until the controller is given a loop.
 */
#pragma once
// Fakes of the protocol client's link and controller: a link that records every handed-over
// message and answers when told (or at once, by a rule), and a controller with plugs, sessions
// and a record of every call the protocol client makes. Used by the tests and the benchmarks.

#include "domain/OCPPTransaction.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/client/RindaelError.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ocpp::testing {

// Log handler that keeps the text of each record, so tests can check for messages that leave no
// other trace. Clearing `lines` starts a new count.
class Lines : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override {
        lines.emplace_back(std::string(record.text));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    // Counts lines, not occurrences: a line holding the text twice adds one. An empty text matches
    // each line.
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

// One message handed to the link, with the deferred result its answer fires.
struct Sent {
    MessagePtr message;
    // A handle: firing a copy runs the callbacks that were added to the original, which the
    // helpers below rely on.
    framework::Deferred d;
    bool answered = false;
    // The OCPP action ("BootNotification").
    std::string action() const {
        // A message without a textual "Action" goes by its class name, so filters by action still
        // have something to compare.
        const Value* a = message->find("Action");
        return a != nullptr && a->isText() ? std::string(a->text()) : std::string(message->className());
    }
};

// Link without a socket. The two availability flags are merely reported to the client; sendMsg
// accepts a message whatever they say, so a message in `sent` shows that the client chose to send
// it.
class FakeConnection : public OCPProtocolConnection {
  public:
    bool centralSystemAvailable() const override { return available; }
    bool bOngoingReconnection() const override { return reconnecting; }
    void startNetworkChannel(RindaelProtocolClient& client) override { started = &client; }
    bool sendMsg(MessagePtr msg, framework::Deferred dCaller) override {
        sent.push_back({std::move(msg), std::move(dCaller)});
        if (autoAnswer) {
            auto& s = sent.back();
            // A null answer from the rule leaves the message open, to be completed later by the
            // test.
            if (auto answer = autoAnswer(*s.message)) {
                s.answered = true;
                // The callbacks may send again and make `sent` reallocate, which would leave `s`
                // dangling. So the flag is set first, the handle is copied, and `s` is not touched
                // after the firing.
                framework::Deferred d = s.d;
                d.callback(answer);
            }
        }
        return true;
    }

    // The messages not answered yet, of one class (empty: any).
    std::vector<Sent*> open(std::string_view action = {}) {
        // The pointers lead into `sent` and may dangle once another message is sent, so fetch them
        // anew after running the loop.
        std::vector<Sent*> result;
        for (auto& s : sent)
            if (!s.answered && (action.empty() || s.action() == action)) result.push_back(&s);
        return result;
    }
    std::size_t count(std::string_view action) const {
        std::size_t n = 0;
        for (const auto& s : sent) n += s.action() == action;
        return n;
    }
    // Needs at least one message sent. The reference may dangle after the next send, just like the
    // pointers from open().
    Sent& last() { return sent.back(); }
    // Marks the message first, so callbacks that look at open() no longer find it, and fires a
    // copy of the handle because they may send and move `s`. The helpers below keep the same
    // order.
    static void answer(Sent& s, MessagePtr response) {
        s.answered = true;
        framework::Deferred d = s.d;
        d.callback(std::move(response));
    }
    // Ends the call on the failure path with a RindaelError; the request then carries `text` as
    // its error string.
    static void silence(Sent& s, const std::string& text = "OCPP request timed out") {
        s.answered = true;
        framework::Deferred d = s.d;
        d.errback(framework::Failure(RindaelError(text)));
    }
    // An Error message takes the success path: for the client the central system has answered,
    // unlike with silence().
    static void callError(Sent& s) { answer(s, std::make_shared<Error>()); }
    // No answer in time, as the link reports it.
    static void timeOut(Sent& s) {
        // Also the failure path, but with a plain runtime_error carrying the link's timeout text,
        // so a receiver can tell it from silence() by type and by text.
        s.answered = true;
        framework::Deferred d = s.d;
        d.errback(framework::Failure(
            std::runtime_error(std::string(OcppJsonProtocol::ERROR_REQUEST_TIMEOUT))));
    }
    // The link went down with the call on the wire: it hands back the message it sent.
    static void drop(Sent& s) {
        s.answered = true;
        framework::Deferred d = s.d;
        // The request itself arrives on the success path, so the receiver has to notice that it is
        // no answer.
        d.callback(s.message);
    }

    bool available = true;
    bool reconnecting = false;
    RindaelProtocolClient* started = nullptr;
    std::vector<Sent> sent;
    // Runs inside sendMsg, before the client gets its return value. Unset, or returning null, it
    // leaves messages open.
    std::function<MessagePtr(const Node&)> autoAnswer;
};

// Controller whose queries read the public members below and whose commands are noted there. The
// router is held by reference and has to outlive this object.
class FakeController : public OCPProtocolController {
  public:
    FakeController(framework::ConfigBase& config, framework::Router& router_)
        : configuration(config), router__(router_) {}

    framework::Logger& logger() override { return *log; }
    OCPPConfiguration& ocppConfiguration() override { return configuration; }
    std::string ocppVersion() const override { return version; }
    bool synchronizeTime() const override { return timeSync; }
    std::string ocppControllerState() const override { return state; }
    void setOCPPControllerState(std::string_view newState) override {
        // Notes each call, even one that repeats the current state, so tests can check the whole
        // sequence and not just the end.
        states.emplace_back(newState);
        state = newState;
    }
    framework::Router& router() override { return router__; }
    bool isCentralSystemRequestOngoing() override { return csRequestOngoing; }
    std::map<std::string, std::string, std::less<>>& plugStates() override { return plugStates_; }
    domain::PlugValuesPtr getPlugValues(const std::string& plug) override {
        auto it = plugs.find(plug);
        return it == plugs.end() ? nullptr : it->second;
    }
    domain::SessionPtr getPlugSession(const std::string& plug) override {
        auto it = sessions.find(plug);
        return it == sessions.end() ? nullptr : it->second;
    }
    std::string getAdditionalErrorInfo(const std::string& plug) override {
        auto it = additionalInfo.find(plug);
        return it == additionalInfo.end() ? std::string() : it->second;
    }
    std::optional<std::string> getPlugBy(int connectorId) override {
        // Takes the first match in the order of plug names, should two plugs share a connector id.
        // Entries must not be null here.
        for (const auto& [plug, pv] : plugs)
            if (pv->connectorId == connectorId) return plug;
        return std::nullopt;
    }
    std::optional<int> getConnectorIdByPlug(const std::string& plug) override {
        auto it = plugs.find(plug);
        if (it == plugs.end()) return std::nullopt;
        return it->second->connectorId;
    }
    std::optional<std::string> determineNewPlugStatus(const domain::PlugValues& pv,
                                                      const domain::SessionPtr&) override {
        // Finds the plug by the address of its values, not by their content: a copy of a stored
        // object matches nothing and yields "Available".
        for (const auto& [plug, values] : plugs)
            if (values.get() == &pv) {
                auto it = derivedStatus.find(plug);
                if (it != derivedStatus.end()) return it->second;
            }
        return std::string("Available");
    }
    std::string determinePlugError(int errorIndex) override {
        return std::string(OcppController::lookup(OcppController::MATCH_ERROR, errorIndex,
                                                  OcppController::OTHER_ERROR));
    }
    void sendStatusForConnector(std::optional<int> connectorId, bool onBoot,
                                std::optional<std::string> info,
                                std::function<void(bool)> callback, bool triggered) override {
        // Noted before the hook runs, with a missing `info` kept as missing; the hook gets an
        // empty string for it.
        statusSequences.push_back({connectorId, onBoot, info, triggered, loopTime()});
        if (onStatusSequence) {
            onStatusSequence(onBoot, info.value_or(""), callback);
            return;
        }
        // Without a hook the sequence stays unfinished until the test calls this. A second
        // sequence replaces the callback of the first.
        statusCallback = std::move(callback);
    }
    void sendPendingRouterMessages() override { ++pendingRouterMessagesSent; }
    void sendFirmwareStatus(const std::string& status) override {
        firmwareStatuses.push_back(status);
    }
    void restartForFirmwareInstall() override { ++firmwareInstallRestarts; }
    void sendTimestampToSystem(const std::string& time, double) override {
        timestamps.push_back(time);
    }
    boost::asio::awaitable<void> sendHeartbeatIntervalToServer(int interval) override {
        // A coroutine body: the interval is noted once the awaitable is run by the loop, not at
        // the mere call.
        intervalsToServer.push_back(interval);
        co_return;
    }
    void sampleMeterValuesAndSend(const domain::SessionPtr& transaction, bool,
                                  std::optional<int>) override {
        samplingRuns.push_back({transaction, loopTime()});
        // Each request is noted above, but the hook runs just for a transaction in `running`,
        // compared by pointer. One that has been taken out of the list is therefore noted without
        // being sampled.
        if (onSample &&
            std::find(running.begin(), running.end(), transaction) != running.end())
            onSample(transaction);
    }
    std::vector<domain::SessionPtr> getRunningTransactionList() override { return running; }
    void updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                          const domain::OCPPTransaction& data) override {
        // Copies the values, so later changes to the transaction don't alter the record.
        // `data.user` must be set.
        sessionUpdates.push_back({sessionId, data.transactionId, data.user->status});
    }
    void stopOnConnectorId(int connectorId, const domain::SessionPtr&,
                           std::optional<std::string> reason) override {
        // A missing reason is noted as an empty string, so the record can't tell the two apart.
        stops.push_back({connectorId, reason.value_or("")});
    }
    void writeSessionsNow() override { ++sessionWrites; }
    int sessionWrites = 0;

    // Virtual time of the loop, or 0 while none is set; tests that compare the `at` fields have to
    // set `loop` first.
    double loopTime() const { return loop ? loop->monotonic() : 0.0; }

    struct StatusSequence {
        std::optional<int> connectorId;
        bool onBoot;
        std::optional<std::string> info;
        bool triggered;
        double at;
    };
    struct SamplingRun {
        domain::SessionPtr transaction;
        double at;
    };
    struct SessionUpdate {
        std::string sessionId;
        Json transactionId;
        std::string status;
    };
    struct Stop {
        int connectorId;
        std::string reason;
    };

    std::shared_ptr<framework::Logger> log = framework::getLogger("OCPProtocolTest");
    OCPPConfiguration configuration;
    framework::Router& router__;
    framework::Loop* loop = nullptr;
    std::string version = std::string(OcppController::VERSION_16_JSON);
    bool timeSync = false;
    std::string state = std::string(OcppController::READY);
    std::vector<std::string> states;
    // While true, the client holds its requests back. Resetting it notifies nobody: a test calls
    // centralSystemRequestHandled() to get held requests moving.
    bool csRequestOngoing = false;
    std::map<std::string, std::string, std::less<>> plugStates_;
    std::map<std::string, domain::PlugValuesPtr> plugs;
    std::map<std::string, domain::SessionPtr> sessions;
    std::map<std::string, std::string> additionalInfo;
    // Status by plug name that replaces the default "Available"; the plug must also be in `plugs`
    // to be found.
    std::map<std::string, std::string> derivedStatus;
    std::vector<StatusSequence> statusSequences;
    std::function<void(bool)> statusCallback;
    // When set, the status sequence and the sampling run do what the controller would.
    std::function<void(bool onBoot, const std::string& info, std::function<void(bool)>)>
        onStatusSequence;
    std::function<void(const domain::SessionPtr&)> onSample;
    int pendingRouterMessagesSent = 0;
    std::vector<std::string> firmwareStatuses;
    int firmwareInstallRestarts = 0;
    std::vector<std::string> timestamps;
    std::vector<int> intervalsToServer;
    std::vector<SamplingRun> samplingRuns;
    std::vector<domain::SessionPtr> running;
    std::vector<SessionUpdate> sessionUpdates;
    std::vector<Stop> stops;
};

}  // namespace ocpp::testing
