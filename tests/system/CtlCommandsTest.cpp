// charger-ctl's command line: what each command becomes, and clear refusals.

#include "CtlCommands.hpp"

#include <gtest/gtest.h>

#include <optional>

using ctl::CtlCommand;
using ctl::parseCommand;

// Each row is parsed and folded back into one detail string, so a single comparison covers the
// fields its kind uses. A cs command must come out as a JSON call: cs remote-stop 4711 gives the
// method RemoteStopTransaction with a numeric transactionId.
TEST(CtlCommands, EachCommandLineBecomesItsCommand) {
    struct Case {
        std::vector<std::string> words;
        CtlCommand::Kind kind;
        std::string detail;  // plug/action, display/card, or the stand-in's command
    } cases[] = {
        {{"ev", "plug-in", "Plug0"}, CtlCommand::Kind::Ev, "Plug0 plug-in"},
        {{"ev", "stop", "Plug1"}, CtlCommand::Kind::Ev, "Plug1 stop"},
        {{"ev", "plug-out", "Plug0"}, CtlCommand::Kind::Ev, "Plug0 plug-out"},
        {{"card", "0", "04A1B2C3"}, CtlCommand::Kind::Card, "0 04A1B2C3"},
        {{"status"}, CtlCommand::Kind::Status, ""},
        {{"input", "Plug0", "emergency-stop", "on"}, CtlCommand::Kind::Input, "Plug0 emergency-stop on"},
        {{"input", "Plug1", "residual-current", "off"}, CtlCommand::Kind::Input, "Plug1 residual-current off"},
        {{"input", "Plug0", "isolation", "on"}, CtlCommand::Kind::Input, "Plug0 isolation on"},
        {{"input", "Plug0", "welded", "off"}, CtlCommand::Kind::Input, "Plug0 welded off"},
        {{"cs", "remote-start", "1", "TAG1"}, CtlCommand::Kind::CentralSystem,
         R"({"cmd":"call","method":"RemoteStartTransaction","params":{"connectorId":1,"idTag":"TAG1"}})"},
        {{"cs", "remote-stop", "4711"}, CtlCommand::Kind::CentralSystem,
         R"({"cmd":"call","method":"RemoteStopTransaction","params":{"transactionId":4711}})"},
        {{"cs", "reset", "Hard"}, CtlCommand::Kind::CentralSystem,
         R"({"cmd":"call","method":"Reset","params":{"type":"Hard"}})"},
        {{"cs", "availability", "0", "Inoperative"}, CtlCommand::Kind::CentralSystem,
         R"({"cmd":"call","method":"ChangeAvailability","params":{"connectorId":0,"type":"Inoperative"}})"},
    };
    for (const auto& c : cases) {
        // The size check is for status, which has no second word to read.
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const auto parsed = parseCommand(c.words);
        // Ends the whole test at the first command that does not parse, because the lines below
        // dereference parsed.command; later rows are then not run.
        ASSERT_TRUE(parsed.command) << parsed.error;
        EXPECT_EQ(parsed.command->kind, c.kind);
        std::string detail;
        // The switch runs on the expected kind, so it reads the fields this row describes even
        // after a kind mismatch. There is no default branch: a new kind needs its own case here,
        // or its detail stays empty.
        switch (c.kind) {
            case CtlCommand::Kind::Ev: detail = parsed.command->plug + " " + parsed.command->action; break;
            case CtlCommand::Kind::Card:
                detail = std::to_string(parsed.command->display) + " " + parsed.command->cardId;
                break;
            // dump() without an indent writes compact JSON, so the text comparison also fixes the
            // types: connectorId must appear as a bare 1, not as a quoted string.
            case CtlCommand::Kind::CentralSystem: detail = parsed.command->centralSystemCommand.dump(); break;
            case CtlCommand::Kind::Status: break;
            case CtlCommand::Kind::Input:
                // active is a flag, turned back here into the word typed: input Plug0 welded off
                // must arrive with active false.
                detail = parsed.command->plug + " " + parsed.command->action + (parsed.command->active ? " on" : " off");
                break;
        }
        EXPECT_EQ(detail, c.detail);
    }
}

// The reason is only searched for inside the error, so a row gives the telling part and the rest
// of the wording may change. Several rows probe ranges and lengths: display 16, a card id of 65
// characters, an id tag of 21. Connector 0 is refused for remote-start, although cs availability
// accepts it in the test above.
TEST(CtlCommands, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> words;
        std::string reason;
    } cases[] = {
        {{}, "no command"},
        {{"launch"}, "unknown command 'launch'"},
        {{"ev", "plug-in"}, "ev plug-in|stop|plug-out|pause|resume|silent PLUG"},
        {{"ev", "unplug", "Plug0"}, "unknown ev command 'unplug'"},
        {{"card", "x", "04A1"}, "display must be a number"},
        {{"card", "16", "04A1"}, "display must be a number"},
        {{"card", "0", "04-A1"}, "hexadecimal"},
        {{"card", "0", std::string(65, 'A')}, "hexadecimal"},
        {{"cs"}, "cs needs a command"},
        {{"cs", "remote-start", "0", "TAG"}, "connector must be a number from 1"},
        {{"cs", "remote-start", "1", std::string(21, 'T')}, "1 to 20 characters"},
        {{"cs", "remote-stop", "12x"}, "transaction must be a number"},
        {{"cs", "remote-stop", "99999999999"}, "transaction must be a number"},
        {{"cs", "reset", "soft"}, "cs reset Soft|Hard"},
        {{"cs", "availability", "1", "Off"}, "Operative|Inoperative"},
        {{"cs", "unlock"}, "unknown cs command 'unlock'"},
        {{"status", "now"}, "status takes no arguments"},
        {{"input", "Plug0", "isolation"}, "input PLUG INPUT on|off"},
        {{"input", "Plug0", "isolation", "1"}, "input PLUG INPUT on|off"},
        {{"input", "Plug0", "door", "on"}, "unknown input 'door' (emergency-stop, residual-current"},
    };
    for (const auto& c : cases) {
        // The first row has no words at all, so this loop must not index c.words; the message
        // below shows the error and the wanted reason instead.
        const auto parsed = parseCommand(c.words);
        EXPECT_FALSE(parsed.command);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error << " (wanted " << c.reason << ")";
    }
}

TEST(CtlCommands, StatusListsPlugsAndSessions) {
    const auto status = nlohmann::ordered_json::parse(R"({
        "plugs": [{"plug": "Plug0", "state": "S_CURRENT_DEMAND", "chargeControllerState": "S_CURRENT_DEMAND",
                   "energyWh": 1250.5, "powerW": 50000.0}],
        "sessions": [{"plug": "Plug0", "sessionId": "7", "state": "CHARGING", "transactionId": 4711,
                      "idTag": "****B2C3", "energyWh": 1250.5}]})");
    // The full text is compared, so order and line ends count: plug lines come before session
    // lines. 1250.5 gains a second decimal, 50000.0 loses its fraction, and the id tag appears
    // masked just as the status holds it.
    EXPECT_EQ(ctl::formatStatus(status),
              "Plug0: S_CURRENT_DEMAND (S_CURRENT_DEMAND), 1250.50 Wh, 50000 W\n"
              "session 7 at Plug0: CHARGING, transaction 4711, id tag ****B2C3, 1250.50 Wh\n");
    // A status without the plugs and sessions keys must be accepted and give one plain line.
    EXPECT_EQ(ctl::formatStatus(nlohmann::ordered_json::object()), "no sessions\n");
}

// Energy in Wh with two decimals, power in whole W, as a person reads them; what rounds to zero
// is 0, whatever the sign of the rest the simulation leaves.
TEST(CtlCommands, StatusShowsEnergyToTwoDecimalsAndPowerInWholeWatts) {
    // shown is the end of the plug line. The rows pick rounding edges: 47000.5 lies exactly
    // halfway and goes to the even 47000, -1500.6 goes to -1501, and -0.3 must print as 0 without
    // a minus sign.
    struct Case {
        double energyWh;
        double powerW;
        const char* shown;
    } cases[] = {
        {116.96977638582786, 31760.399999999998, "116.97 Wh, 31760 W"},
        {0.0, 1.06927496416826e-16, "0.00 Wh, 0 W"},
        {0.004, -0.3, "0.00 Wh, 0 W"},
        {115.775, 47000.5, "115.78 Wh, 47000 W"},
        {-2.5, -1500.6, "-2.50 Wh, -1501 W"},
    };
    for (const auto& c : cases) {
        // The nested braces make plugs and sessions arrays of one object each. Both get the same
        // energy, so one row checks both kinds of line.
        const nlohmann::ordered_json status = {
            {"plugs", {{{"plug", "Plug0"}, {"state", "S_READY"}, {"chargeControllerState", "S_READY"},
                        {"energyWh", c.energyWh}, {"powerW", c.powerW}}}},
            {"sessions", {{{"plug", "Plug0"}, {"sessionId", "7"}, {"state", "TRANSACTION_RUNNING"},
                           {"transactionId", 1}, {"idTag", "X"}, {"energyWh", c.energyWh}}}}};
        const auto shown = ctl::formatStatus(status);
        // The newline ties the match to the end of the line, so extra text after the W would fail.
        EXPECT_NE(shown.find(std::string("Plug0: S_READY (S_READY), ") + c.shown + "\n"), std::string::npos) << shown;
        // A session line has energy but no power, so only the part before the comma is wanted
        // there: 116.97 Wh from the first row.
        const std::string energy = std::string(c.shown).substr(0, std::string(c.shown).find(','));
        EXPECT_NE(shown.find("id tag X, " + energy + "\n"), std::string::npos) << shown;
    }
}

// An answer need not have a status at its top level: the idTagInfo row and the empty object both
// count as no refusal. Scheduled and Unlocked are successes too, so comparing with Accepted alone
// would not do.
TEST(CtlCommands, ACentralSystemAnswerRefusesWithAStatusThatIsNoSuccess) {
    struct Case {
        const char* answer;
        bool refused;
    } cases[] = {
        {R"({"status": "Accepted"})", false},
        {R"({"status": "Scheduled"})", false},
        {R"({"status": "Rejected"})", true},
        {R"({"status": "Unlocked"})", false},
        {R"({"status": "UnlockFailed"})", true},
        {R"({"status": "NotSupported"})", true},
        {R"({"idTagInfo": {"status": "Accepted"}})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctl::refusedResult(nlohmann::ordered_json::parse(c.answer)), c.refused) << c.answer;
    }
}

// The reason has to be worked out from the charger status. For connectorId 1 that means going from
// the connector to Plug0 and from Plug0 to its session, which gives transaction 4; transactionId
// 99 matches no session, so the running ones are listed instead. The text is compared whole, which
// fixes wording and order.
TEST(CtlCommands, ARefusalSaysWhatTheChargerRefusedAndWhyAsItsStatusTellsIt) {
    const auto status = nlohmann::ordered_json::parse(R"({
        "plugs": [{"plug": "Plug0", "connectorId": 1, "state": "S_CURRENT_DEMAND"},
                  {"plug": "Plug1", "connectorId": 2, "state": "S_UNAVAILABLE"}],
        "sessions": [{"plug": "Plug0", "sessionId": "7", "state": "TRANSACTION_RUNNING", "transactionId": 4}]})");
    // With Plug0 ready and no session, this status leads to texts the first one cannot give, such
    // as "running: none".
    const auto idle = nlohmann::ordered_json::parse(
        R"({"plugs": [{"plug": "Plug0", "connectorId": 1, "state": "S_READY"}],
                                                       "sessions": []})");
    const auto call = [](const std::string& method, nlohmann::ordered_json params) {
        return nlohmann::ordered_json{
            {"cmd", "call"}, {"method", method}, {"params", std::move(params)}};
    };
    const nlohmann::ordered_json rejected = {{"status", "Rejected"}};
    struct Case {
        const char* name;
        nlohmann::ordered_json command;
        // Empty stands for having no charger status to look at; the refusal must still be
        // reported, only without a reason.
        std::optional<nlohmann::ordered_json> status;
        std::string text;
    } cases[] = {
        {"no such transaction", call("RemoteStopTransaction", {{"transactionId", 99}}), status,
         "RemoteStopTransaction refused (Rejected): no transaction 99 runs at the charger "
         "(running: 4 at Plug0)"},
        {"none runs", call("RemoteStopTransaction", {{"transactionId", 99}}), idle,
         "RemoteStopTransaction refused (Rejected): no transaction 99 runs at the charger "
         "(running: none)"},
        {"a running one", call("RemoteStopTransaction", {{"transactionId", 4}}), status,
         "RemoteStopTransaction refused (Rejected): the charger gave no reason (transaction 4 runs "
         "at Plug0)"},
        {"no such connector", call("RemoteStartTransaction", {{"connectorId", 9}, {"idTag", "X1"}}),
         status,
         "RemoteStartTransaction refused (Rejected): no connector 9 at the charger (connectors: 1 "
         "at Plug0, 2 at "
         "Plug1)"},
        {"a busy connector", call("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "X1"}}),
         status,
         "RemoteStartTransaction refused (Rejected): connector 1 (Plug0) has transaction 4 "
         "running"},
        {"an unavailable one",
         call("RemoteStartTransaction", {{"connectorId", 2}, {"idTag", "X1"}}), status,
         "RemoteStartTransaction refused (Rejected): connector 2 (Plug1) is unavailable"},
        {"a ready one", call("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "X1"}}), idle,
         "RemoteStartTransaction refused (Rejected): the charger gave no reason (connector 1 "
         "(Plug0): S_READY)"},
        {"no status", call("RemoteStopTransaction", {{"transactionId", 99}}), std::nullopt,
         "RemoteStopTransaction refused (Rejected): the charger gave no reason"},
        {"another call", call("Reset", {{"type", "Soft"}}), status,
         "Reset refused (Rejected): the charger gave no reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ctl::refusal(c.command, rejected, c.status), c.text);
    }
}
