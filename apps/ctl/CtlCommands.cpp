/*
 * Turns the words of the command line into a CtlCommand or an error text, and turns the charger's
 * JSON answers into the lines to print. Nothing here sends, prints or keeps state: main() carries
 * the parsed command out and hands the answers back in. Central-system commands cross the code
 * twice: call() builds their JSON, and after a refusing answer refusal() reads "method" and
 * "params" from the same object, so the keys must match in both. Reading of the status JSON goes
 * through value() with a default, so a missing key shows as null, zero or an empty list instead of
 * failing.
 */
#include "CtlCommands.hpp"

#include "domain/DevCommands.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>

#include <fmt/format.h>

namespace ctl {

// A namespace-level const is normally private to its source file; the extern declaration in the
// header gives this one external linkage. main() prints it on stdout for --help and on stderr
// after a parse error, and returns the exit statuses listed here.
const char* const USAGE =
    "usage: charger-ctl [--root DIR] COMMAND\n"
    "  ev plug-in|stop|plug-out PLUG     the simulated vehicle at PLUG (e.g. Plug0)\n"
    "  ev pause|resume|silent PLUG       ... on its vehicle link: an ISO 15118-2 session paused,\n"
    "                                    resumed; the vehicle falls silent, its connection open\n"
    "  input PLUG INPUT on|off           a hardware fault input of PLUG's charge controller:\n"
    "                                    emergency-stop, isolation, welded (held while on) or\n"
    "                                    residual-current (tripped until the RCD reset once off)\n"
    "  card DISPLAY ID                   an RFID card (hexadecimal id) shown at display DISPLAY:\n"
    "                                    authorized at a plug, or refused and why\n"
    "  cs remote-start CONNECTOR IDTAG   the central-system stand-in sends RemoteStartTransaction\n"
    "  cs remote-stop TRANSACTION        ... RemoteStopTransaction\n"
    "  cs reset Soft|Hard                ... Reset\n"
    "  cs availability CONNECTOR Operative|Inoperative   ... ChangeAvailability\n"
    "  status                            plug values and sessions\n"
    "DIR is the dev charger's root (default ./devroot). Exit status: 0 done, 1 refused or not\n"
    "carried out (the reason on stderr), 2 a bad command line, 3 no charger or no answer.\n";

namespace {

// A whole decimal number within min..max, both included, or nothing.
std::optional<std::int64_t> number(const std::string& text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that doesn't fit, so ptr must have reached the end:
    // "12a" gives 12 but is rejected. Empty text, a leading blank or "+", and values beyond 64
    // bits set or leave an error too.
    if (ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
    return value;
}

// Both letter cases pass, and the caller forwards the id as typed.
bool hexadecimal(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The empty command marks the failure: main() then prints the error with the usage and exits with
// 2.
ParsedCommand fail(std::string error) { return ParsedCommand{std::nullopt, std::move(error)}; }

// The nested braces become a JSON object because each inner pair starts with a string; the
// callers' {{"type", w[2]}} thus arrives as {"type": "Soft"}.
ParsedCommand call(std::string method, nlohmann::ordered_json params) {
    CtlCommand c;
    c.kind = CtlCommand::Kind::CentralSystem;
    c.centralSystemCommand = {{"cmd", "call"}, {"method", std::move(method)}, {"params", std::move(params)}};
    return ParsedCommand{c, {}};
}

// Gets all the words, so w[0] is still "cs" and the counts below include it.
ParsedCommand parseCentralSystem(const std::vector<std::string>& w) {
    if (w.size() < 2) return fail("cs needs a command");
    const std::string& what = w[1];
    if (what == "remote-start") {
        if (w.size() != 4) return fail("cs remote-start CONNECTOR IDTAG");
        // Starts at 1, while availability below also takes 0 for the whole charger.
        auto connector = number(w[2], 1, 99);
        if (!connector) return fail("connector must be a number from 1");
        if (w[3].empty() || w[3].size() > 20) return fail("an id tag has 1 to 20 characters");
        return call("RemoteStartTransaction", {{"connectorId", *connector}, {"idTag", w[3]}});
    }
    if (what == "remote-stop") {
        if (w.size() != 3) return fail("cs remote-stop TRANSACTION");
        // The id must fit a signed 32-bit integer; negative ids pass.
        auto id = number(w[2], INT32_MIN, INT32_MAX);
        if (!id) return fail("transaction must be a number");
        return call("RemoteStopTransaction", {{"transactionId", *id}});
    }
    if (what == "reset") {
        // The word goes into the request unchanged, so the comparison is exact: "soft" is
        // rejected.
        if (w.size() != 3 || (w[2] != "Soft" && w[2] != "Hard")) return fail("cs reset Soft|Hard");
        return call("Reset", {{"type", w[2]}});
    }
    if (what == "availability") {
        if (w.size() != 4 || (w[3] != "Operative" && w[3] != "Inoperative"))
            return fail("cs availability CONNECTOR Operative|Inoperative");
        auto connector = number(w[2], 0, 99);
        if (!connector) return fail("connector must be a number (0: the whole charger)");
        return call("ChangeAvailability", {{"connectorId", *connector}, {"type", w[3]}});
    }
    return fail("unknown cs command '" + what + "'");
}

}  // namespace

// The first word picks the branch. Each branch checks the word count before it reads further
// words, and fields that its kind doesn't use keep their defaults.
ParsedCommand parseCommand(const std::vector<std::string>& w) {
    if (w.empty()) return fail("no command");
    CtlCommand c;
    if (w[0] == "ev") {
        if (w.size() != 3) return fail("ev plug-in|stop|plug-out|pause|resume|silent PLUG");
        if (w[1] != "plug-in" && w[1] != "stop" && w[1] != "plug-out" && w[1] != "pause" && w[1] != "resume" &&
            w[1] != "silent")
            return fail("unknown ev command '" + w[1] + "' (plug-in, stop, plug-out, pause, resume or silent)");
        c.kind = CtlCommand::Kind::Ev;
        c.action = w[1];
        // The plug name isn't checked here: any word is passed on.
        c.plug = w[2];
        return ParsedCommand{c, {}};
    }
    if (w[0] == "card") {
        if (w.size() != 3) return fail("card DISPLAY ID");
        auto display = number(w[1], 0, 15);
        if (!display) return fail("display must be a number from 0 to 15");
        if (!hexadecimal(w[2])) return fail("a card id is 1 to 64 hexadecimal digits");
        c.kind = CtlCommand::Kind::Card;
        // The range check above makes the narrowing to int lossless.
        c.display = static_cast<int>(*display);
        c.cardId = w[2];
        return ParsedCommand{c, {}};
    }
    if (w[0] == "input") {
        if (w.size() != 4 || (w[3] != "on" && w[3] != "off")) return fail("input PLUG INPUT on|off");
        // Check and error text both come from the record type, so the input names aren't repeated
        // here.
        if (!domain::DevInputCommandMsg::known(w[2]))
            return fail("unknown input '" + w[2] + "' (" + domain::DevInputCommandMsg::INPUTS + ")");
        c.kind = CtlCommand::Kind::Input;
        c.plug = w[1];
        c.action = w[2];
        // Only "on" or "off" gets this far, so anything but "on" means off.
        c.active = w[3] == "on";
        return ParsedCommand{c, {}};
    }
    if (w[0] == "cs") return parseCentralSystem(w);
    if (w[0] == "status") {
        if (w.size() != 1) return fail("status takes no arguments");
        c.kind = CtlCommand::Kind::Status;
        return ParsedCommand{c, {}};
    }
    return fail("unknown command '" + w[0] + "'");
}

// Decides between exit status 1 and 0 in main(). A status that is null or not a string equals none
// of the accepted words and so counts as a refusal; {} doesn't.
bool refusedResult(const nlohmann::ordered_json& result) {
    // The contains() test must come first: operator[] on a const object requires the key to exist.
    if (!result.is_object() || !result.contains("status")) return false;
    const auto& status = result["status"];
    return !(status == "Accepted" || status == "Scheduled" || status == "Unlocked");
}

namespace {

// dump() would put quotes around a string, so strings are taken out as they are; 7 gives "7" and
// null gives "null".
std::string text(const nlohmann::ordered_json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// A figure with `decimals` decimals ("116.97" Wh, "31760" W); a value that rounds to zero is
// "0" (no "-0"), a value that is no number is shown as it is.
std::string figure(const nlohmann::ordered_json& v, int decimals) {
    if (!v.is_number()) return text(v);
    const double value = v.get<double>();
    // Half of the last shown place, below which a value rounds to zero: 0.005 for two decimals, so
    // -0.004 prints as "0.00" and not "-0.00".
    const double unit = std::pow(10.0, -decimals) / 2;
    return fmt::format("{:.{}f}", std::abs(value) < unit ? 0.0 : value, decimals);
}

// "1 at Plug0, 2 at Plug1" of what `of` gives for each entry of `list` that has it; `none` for
// none.
template <class Of>
std::string listed(const nlohmann::ordered_json& list, Of of, const char* none) {
    std::string out;
    for (const auto& entry : list) {
        // The callers' value() gives null for a missing key, so absent and null entries are both
        // skipped.
        const auto value = of(entry);
        if (value.is_null()) continue;
        out += (out.empty() ? "" : ", ") + text(value) + " at " +
               text(entry.value("plug", nlohmann::ordered_json()));
    }
    return out.empty() ? none : out;
}

// Why the charger refused a stop of `transaction`, from its sessions.
std::string whyStopRefused(const nlohmann::ordered_json& transaction,
                           const nlohmann::ordered_json& status) {
    // JSON numbers compare by value, so a signed 7 from the command line equals an unsigned 7 from
    // the status. Without sessions, a stop of 99 gives "no transaction 99 runs at the charger
    // (running: none)".
    const auto sessions = status.value("sessions", nlohmann::ordered_json::array());
    for (const auto& s : sessions)
        if (s.value("transactionId", nlohmann::ordered_json()) == transaction)
            return "the charger gave no reason (transaction " + text(transaction) + " runs at " +
                   text(s.value("plug", nlohmann::ordered_json())) + ")";
    return "no transaction " + text(transaction) + " runs at the charger (running: " +
           listed(
               sessions,
               [](const auto& s) { return s.value("transactionId", nlohmann::ordered_json()); },
               "none") +
           ")";
}

// Why the charger refused a start at `connector`, from its plugs and sessions.
std::string whyStartRefused(const nlohmann::ordered_json& connector,
                            const nlohmann::ordered_json& status) {
    const auto plugs = status.value("plugs", nlohmann::ordered_json::array());
    for (const auto& p : plugs) {
        if (p.value("connectorId", nlohmann::ordered_json()) != connector) continue;
        const std::string plug = text(p.value("plug", nlohmann::ordered_json()));
        const std::string state = text(p.value("state", nlohmann::ordered_json()));
        const std::string at = "connector " + text(connector) + " (" + plug + ")";
        // A running transaction is reported ahead of the plug's state. A session without a
        // transaction id doesn't explain the refusal and is passed over.
        for (const auto& s : status.value("sessions", nlohmann::ordered_json::array()))
            if (s.value("plug", "") == plug &&
                !s.value("transactionId", nlohmann::ordered_json()).is_null())
                return at + " has transaction " + text(s["transactionId"]) + " running";
        if (state == "S_UNAVAILABLE") return at + " is unavailable";
        return "the charger gave no reason (" + at + ": " + state + ")";
    }
    // Reached when no plug has the connector, e.g. "no connector 5 at the charger (connectors: 1
    // at Plug0, 2 at Plug1)".
    return "no connector " + text(connector) + " at the charger (connectors: " +
           listed(
               plugs,
               [](const auto& p) { return p.value("connectorId", nlohmann::ordered_json()); },
               "none") +
           ")";
}

}  // namespace

std::string refusal(const nlohmann::ordered_json& command, const nlohmann::ordered_json& result,
                    const std::optional<nlohmann::ordered_json>& status) {
    const std::string method = command.value("method", "");
    const auto params = command.value("params", nlohmann::ordered_json::object());
    // Stays the reason for Reset and ChangeAvailability, and for every method when no status could
    // be had. main() fetches the status after the refusal, so it may already differ from what the
    // charger decided on.
    std::string why = "the charger gave no reason";
    if (status && method == "RemoteStopTransaction")
        why = whyStopRefused(params.value("transactionId", nlohmann::ordered_json()), *status);
    if (status && method == "RemoteStartTransaction")
        why = whyStartRefused(params.value("connectorId", nlohmann::ordered_json()), *status);
    return method + " refused (" + text(result.value("status", nlohmann::ordered_json())) +
           "): " + why;
}

// One line per plug, then one per session. Energy has two decimals and power none; a missing
// figure counts as 0, a missing name prints as "null".
std::string formatStatus(const nlohmann::ordered_json& status) {
    std::ostringstream out;
    for (const auto& p : status.value("plugs", nlohmann::ordered_json::array())) {
        out << text(p.value("plug", nlohmann::ordered_json())) << ": " << text(p.value("state", nlohmann::ordered_json()))
            << " (" << text(p.value("chargeControllerState", nlohmann::ordered_json())) << "), "
            << figure(p.value("energyWh", nlohmann::ordered_json(0)), 2) << " Wh, "
            << figure(p.value("powerW", nlohmann::ordered_json(0)), 0) << " W\n";
    }
    const auto sessions = status.value("sessions", nlohmann::ordered_json::array());
    // A missing "sessions" key ends up here too, as an empty array.
    if (sessions.empty()) out << "no sessions\n";
    for (const auto& s : sessions) {
        out << "session " << text(s.value("sessionId", nlohmann::ordered_json())) << " at "
            << text(s.value("plug", nlohmann::ordered_json())) << ": " << text(s.value("state", nlohmann::ordered_json()))
            << ", transaction " << text(s.value("transactionId", nlohmann::ordered_json())) << ", id tag "
            << text(s.value("idTag", nlohmann::ordered_json())) << ", "
            << figure(s.value("energyWh", nlohmann::ordered_json(0)), 2) << " Wh\n";
    }
    return out.str();
}

}  // namespace ctl
