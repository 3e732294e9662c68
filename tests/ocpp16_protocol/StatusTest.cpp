// StatusNotification: the boot guard, connector 0, the status filters per connector, the split
// per plug error, and what a strict central system accepts (info length, OCPP 1.6 codes).

#include "ProtocolFixture.hpp"

#include "domain/ErrorCodes.hpp"

#include <fmt/format.h>

namespace ocpp::testing {
namespace {

class StatusTest : public ProtocolFixture {
  protected:
    void SetUp() override {
        make();
        bootAccepted();
        link.sent.clear();
    }
    // Queues one notification, lets the queue run and answers what went out, until nothing more
    // goes out.
    std::vector<std::shared_ptr<StatusNotificationRequest>> notify(StatusNotificationOptions o) {
        std::size_t next = link.sent.size();
        protocol->statusNotificationOCPP(std::move(o));
        std::vector<std::shared_ptr<StatusNotificationRequest>> out;
        for (;;) {
            run(5);
            if (next == link.sent.size()) return out;
            for (; next < link.sent.size(); ++next) {
                out.push_back(std::dynamic_pointer_cast<StatusNotificationRequest>(link.sent[next].message));
                if (!link.sent[next].answered)
                    FakeConnection::answer(link.sent[next], std::make_shared<StatusNotificationResponse>());
            }
        }
    }
    static std::string text(const Value& v) { return v.isText() ? std::string(v.text()) : v.json().dump(); }
};

TEST_F(StatusTest, BeforeTheFirstBootOnlyTriggeredNotificationsAreBuilt) {
    protocol.reset();
    handler.reset();
    make();
    framework::Deferred d;
    std::optional<bool> verdict;
    d.addCallback([&](std::any v) { verdict = std::any_cast<bool>(v); });
    protocol->statusNotificationOCPP({.connectorId = 1, .d = d});
    EXPECT_EQ(verdict, false);
    EXPECT_EQ(handler->size(), 0u);
    protocol->statusNotificationOCPP({.connectorId = 1, .triggered = true});
    EXPECT_EQ(handler->size(), 1u);
}

TEST_F(StatusTest, ConnectorZeroDefaults) {
    controller.state = "CS_REJECTED";
    auto out = notify({});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]->status()), "Unavailable");
    EXPECT_EQ(text(out[0]->errorCode()), "NoError");
    EXPECT_EQ(text(out[0]->vendorErrorCode()), "0");
    EXPECT_EQ(text(out[0]->info()), "");
    EXPECT_EQ(out[0]->connectorId().json(), 0);
    controller.state = "CS_RUNNING";
    out = notify({.connectorId = 0});
    EXPECT_EQ(text(out[0]->status()), "Available");
    // Nothing is remembered for connector 0: the same notification goes again.
    EXPECT_EQ(notify({.connectorId = 0}).size(), 1u);
}

TEST_F(StatusTest, FiltersOfAConnector) {
    struct Case {
        std::string name;
        std::string previous;
        std::string next;
        bool triggered;
        int priority;
        bool sent;
    };
    const std::vector<Case> cases{
        {"same status again", "Charging", "Charging", false, 0, false},
        {"same status on boot", "Charging", "Charging", false, OCPProtocol::BOOT_PRIORITY, true},
        {"same status triggered", "Charging", "Charging", true, 0, true},
        {"suppressed: Preparing to Finishing", "Preparing", "Finishing", false, 0, false},
        {"triggered past the tables", "Preparing", "Finishing", true, 0, true},
        {"a real change", "Available", "Preparing", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.plugStates_["Plug1"] = c.previous;
        controller.derivedStatus["Plug1"] = c.next;
        const auto out =
            notify({.connectorId = 1, .triggered = c.triggered, .priority = c.priority});
        EXPECT_EQ(out.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(controller.plugStates_["Plug1"], c.sent ? c.next : c.previous);
    }
    // A connector no plug carries: nothing.
    EXPECT_TRUE(notify({.connectorId = 7}).empty());
}

// A change the tables forbid is reported through the status the plug passed: the central system
// never keeps a status the plug left for good.
TEST_F(StatusTest, AForbiddenChangeGoesThroughTheStatusBetween) {
    struct Case {
        std::string previous;
        std::string next;
        std::vector<std::string> sent;
        bool triggered = false;
    };
    const std::vector<Case> cases{
        // A reserved plug taken by its card: its Preparing was shorter than the debounce.
        {"Reserved", "Finishing", {"Preparing"}},
        {"Reserved", "Charging", {"Preparing", "Charging"}},
        {"Reserved", "SuspendedEVSE", {"Preparing", "SuspendedEVSE"}},
        {"Available", "Finishing", {"Preparing"}},
        {"Unavailable", "Finishing", {"Preparing"}},
        // A new session on the same plug-in after the end of one.
        {"Charging", "Preparing", {"Finishing", "Preparing"}},
        {"SuspendedEV", "Preparing", {"Finishing", "Preparing"}},
        {"Finishing", "Charging", {"Preparing", "Charging"}},
        {"Finishing", "SuspendedEV", {"Preparing", "SuspendedEV"}},
        // Free before it was reserved or went out of service.
        {"Preparing", "Unavailable", {"Available", "Unavailable"}},
        {"Preparing", "Reserved", {"Available", "Reserved"}},
        {"Charging", "Reserved", {"Available", "Reserved"}},
        {"Unavailable", "Reserved", {"Available", "Reserved"}},
        // Nothing between a status and itself; a triggered one goes as it is.
        {"Reserved", "Reserved", {}},
        {"Reserved", "Finishing", {"Finishing"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous + " -> " + c.next);
        controller.plugStates_["Plug1"] = c.previous;
        controller.derivedStatus["Plug1"] = c.next;
        std::vector<std::string> sent;
        for (const auto& record : notify({.connectorId = 1, .triggered = c.triggered}))
            sent.push_back(text(record->status()));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(controller.plugStates_["Plug1"], c.sent.empty() ? c.previous : c.sent.back());
    }
    // A paused session resuming prepares its transfer in its transaction: no step between.
    for (const auto& state : {domain::PlugValues::S_CABLE_CHECK, domain::PlugValues::S_PRECHARGE}) {
        for (const std::string previous : {"Charging", "SuspendedEV", "SuspendedEVSE"}) {
            SCOPED_TRACE(previous + " -> Preparing in " + state);
            controller.plugs["Plug1"]->genericControllerState = state;
            controller.plugStates_["Plug1"] = previous;
            controller.derivedStatus["Plug1"] = "Preparing";
            EXPECT_TRUE(notify({.connectorId = 1}).empty());
            EXPECT_EQ(controller.plugStates_["Plug1"], previous);
        }
    }
}

// A Faulted connector whose errors change is reported again, with the errors it holds now; the
// same errors again are no change.
TEST_F(StatusTest, TheSameStatusWithOtherErrorsIsReported) {
    using E = domain::ErrorCodes;
    const std::int64_t lock = std::int64_t{1} << E::ERROR_CONNECTOR_LOCK;
    const std::int64_t meter = std::int64_t{1} << E::ERROR_MEASUREMENT_UNIT;
    controller.plugStates_["Plug1"] = "Available";
    controller.derivedStatus["Plug1"] = "Faulted";
    const struct {
        const char* name;
        std::int64_t word;
        bool reported;
    } steps[] = {
        {"a fault", lock, true},
        {"a second fault", lock | meter, true},
        {"the same faults", lock | meter, false},
        {"the first cleared", meter, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        controller.plugs["Plug1"]->LastErrorCode = step.word;
        const auto out = notify({.connectorId = 1});
        ASSERT_EQ(!out.empty(), step.reported);
        if (!out.empty()) {
            EXPECT_EQ(text(out.back()->status()), "Faulted");
            EXPECT_EQ(text(out.back()->vendorErrorCode()), fmt::format("{:010X}", step.word));
        }
    }
    EXPECT_NE(text(notify({.connectorId = 1, .triggered = true}).back()->errorCode()), "ConnectorLockFailure");
}

TEST_F(StatusTest, PlugErrorsAreSplitAndOnlyTheLastStaysQueued) {
    controller.plugStates_["Plug1"] = "Available";
    controller.derivedStatus["Plug1"] = "Faulted";
    using E = domain::ErrorCodes;
    controller.plugs["Plug1"]->LastErrorCode =
        (std::int64_t{1} << E::ERROR_CONNECTOR_LOCK) | (std::int64_t{1} << E::ERROR_PU_TEMPERATURE);
    handler->stopRequestHandling();
    protocol->statusNotificationOCPP({.connectorId = 1});
    // Two per-error records, each replacing the one before (same connector).
    const auto queued = handler->getRequests();
    ASSERT_EQ(queued.size(), 1u);
    auto& m = dynamic_cast<StatusNotificationRequest&>(*queued[0]->reqMsg);
    EXPECT_EQ(text(m.status()), "Faulted");
    // The catalogue's order, lowest bit first: the last record is the power unit's.
    EXPECT_NE(text(m.errorCode()), "ConnectorLockFailure");
    EXPECT_EQ(text(m.vendorErrorCode()), "1000000000008");
}

TEST_F(StatusTest, PerErrorRecordFields) {
    controller.plugStates_["Plug1"] = "Available";
    controller.derivedStatus["Plug1"] = "Faulted";
    using E = domain::ErrorCodes;
    controller.plugs["Plug1"]->LastErrorCode = std::int64_t{1} << E::ERROR_CONNECTOR_LOCK;
    auto out = notify({.connectorId = 1, .info = "ignored"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]->errorCode()), "ConnectorLockFailure");
    EXPECT_EQ(text(out[0]->vendorErrorCode()), "0000000008");
    EXPECT_EQ(text(out[0]->info()), "Connector lock failure");
    // Leaving Faulted clears the error although the plug still reports it.
    controller.derivedStatus["Plug1"] = "Available";
    out = notify({.connectorId = 1, .info = "x"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]->errorCode()), "NoError");
    EXPECT_EQ(text(out[0]->vendorErrorCode()), "0000000000");
    EXPECT_EQ(text(out[0]->info()), "");
}

// A strict OCPP 1.6 central system refuses these, so the error never arrived.
TEST_F(StatusTest, WhatAStrictCentralSystemAccepts) {
    using E = domain::ErrorCodes;
    controller.plugStates_["Plug1"] = "Available";
    controller.derivedStatus["Plug1"] = "Faulted";
    controller.plugs["Plug1"]->LastErrorCode = std::int64_t{1} << E::ERROR_EMERGENCY_STOP_ACTIVE;
    auto out = notify({.connectorId = 1});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]->errorCode()), "OtherError");
    EXPECT_EQ(text(out[0]->info()), "EmergencyStopActive");

    const std::string longInfo(80, 'x');
    out = notify({.connectorId = 0, .info = longInfo});
    EXPECT_EQ(text(out[0]->info()), std::string(50, 'x'));
    controller.additionalInfo["Plug1"] = std::string(60, 'y');
    controller.plugs["Plug1"]->LastErrorCode = std::int64_t{1} << E::ERROR_CONNECTOR_LOCK;
    controller.plugStates_["Plug1"] = "Available";
    out = notify({.connectorId = 1});
    EXPECT_EQ(text(out[0]->info()), std::string(50, 'y'));

    // A code the catalogue does not know: OtherError with the plug's status, never empty.
    controller.additionalInfo.clear();
    controller.plugStates_["Plug1"] = "Available";
    controller.plugs["Plug1"]->LastErrorCode = std::int64_t{1} << 60;
    out = notify({.connectorId = 1});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]->status()), "Faulted");
    EXPECT_EQ(text(out[0]->errorCode()), "OtherError");
    EXPECT_EQ(text(out[0]->vendorErrorCode()), "1000000000000000");
}

// The caller's words for connector 0 go as given; an OCPP 1.6 central system gets an unknown
// error word as OtherError with the word as info, an OCPP 1.5 one gets the word itself.
TEST_F(StatusTest, GivenWordsPerOcppVersion) {
    struct Case {
        std::string version;
        std::string errorCode;
        std::string info;
    };
    const std::vector<Case> cases{
        {std::string(OcppController::VERSION_16_JSON), "OtherError", "Mode3Error"},
        {std::string(OcppController::VERSION_15_JSON), "Mode3Error", "given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        protocol.reset();
        handler.reset();
        controller.version = c.version;
        make();
        bootAccepted();
        link.sent.clear();
        auto out = notify({.status = "Unavailable",
                           .connectorId = 0,
                           .errorCode = "Mode3Error",
                           .vendorErrorCode = "42",
                           .info = "given"});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(text(out[0]->status()), "Unavailable");
        EXPECT_EQ(text(out[0]->errorCode()), c.errorCode);
        EXPECT_EQ(text(out[0]->vendorErrorCode()), "42");
        EXPECT_EQ(text(out[0]->info()), c.info);
        // A plug's plain status: no error word at all reads NoError.
        controller.plugStates_["Plug1"] = "Available";
        controller.derivedStatus["Plug1"] = "Preparing";
        out = notify({.connectorId = 1});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(text(out[0]->errorCode()), "NoError");
    }
}

TEST_F(StatusTest, AnswersToTheCaller) {
    struct Case {
        std::string name;
        std::function<void(Sent&)> answer;
        bool verdict;
    };
    const std::vector<Case> cases{
        {"answered", [](Sent& s) { FakeConnection::answer(s, std::make_shared<StatusNotificationResponse>()); }, true},
        {"call error", [](Sent& s) { FakeConnection::callError(s); }, false},
        {"silence", [](Sent& s) { FakeConnection::silence(s); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        framework::Deferred d;
        std::optional<bool> verdict;
        d.addCallback([&](std::any v) { verdict = std::any_cast<bool>(v); });
        protocol->statusNotificationOCPP({.connectorId = 0, .d = d});
        ASSERT_FALSE(link.open("StatusNotification").empty());
        c.answer(*link.open("StatusNotification").front());
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(handler->size(), 0u);  // completed in every case
    }
}

// Refused only because the central system's request was being answered: the status used to be
// dropped while plugStates already held it.
TEST_F(StatusTest, HeldForTheCentralSystemsRequestItGoesOutAfterwards) {
    controller.csRequestOngoing = true;
    controller.derivedStatus["Plug1"] = "Preparing";
    framework::Deferred d;
    std::optional<bool> verdict;
    d.addCallback([&](std::any v) { verdict = std::any_cast<bool>(v); });
    protocol->statusNotificationOCPP({.connectorId = 1, .d = d});
    EXPECT_FALSE(verdict.has_value());
    EXPECT_EQ(link.count("StatusNotification"), 0u);
    controller.csRequestOngoing = false;
    protocol->centralSystemRequestHandled();
    run(5);
    ASSERT_EQ(link.open("StatusNotification").size(), 1u);
    FakeConnection::answer(*link.open("StatusNotification").front(),
                           std::make_shared<StatusNotificationResponse>());
    EXPECT_EQ(verdict, true);
    // Refused for another reason (no link): given up at once, as before.
    link.available = false;
    controller.derivedStatus["Plug1"] = "Charging";
    std::optional<bool> second;
    framework::Deferred d2;
    d2.addCallback([&](std::any v) { second = std::any_cast<bool>(v); });
    protocol->statusNotificationOCPP({.connectorId = 1, .d = d2});
    EXPECT_EQ(second, false);
    EXPECT_EQ(handler->size(), 0u);
}

}  // namespace
}  // namespace ocpp::testing
