#pragma once
// What charger-ctl's command line asks for, parsed apart from carrying it out (tested alone).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct CtlCommand {
    enum class Kind { Ev, Card, CentralSystem, Status, Input };
    Kind kind = Kind::Status;
    // Ev: plug and "plug-in" / "stop" / "plug-out"; Card: display and card id; Input: plug, the
    // input as action and whether it goes active.
    std::string plug;
    std::string action;
    bool active = false;
    int display = 0;
    std::string cardId;
    // CentralSystem: the stand-in's command line (one JSON object).
    nlohmann::ordered_json centralSystemCommand;
};

struct ParsedCommand {
    std::optional<CtlCommand> command;
    std::string error;  // set when command is empty
};

// The words after the options, e.g. {"ev", "plug-in", "Plug0"}.
ParsedCommand parseCommand(const std::vector<std::string>& words);

// The status record's JSON as the lines charger-ctl prints.
std::string formatStatus(const nlohmann::ordered_json& status);

// True when a central-system call's answer refuses it: a status other than Accepted, Scheduled
// or Unlocked (an answer without a status refuses nothing).
bool refusedResult(const nlohmann::ordered_json& result);

// The line that says what the charger refused and why, for the stand-in's `command` ({"cmd":
// "call", "method", "params"}) answered with the refusing `result`, told from the charger's
// status at the time (none: not known). E.g. "RemoteStopTransaction refused (Rejected): no
// transaction 99 runs at the charger (none runs)".
std::string refusal(const nlohmann::ordered_json& command, const nlohmann::ordered_json& result,
                    const std::optional<nlohmann::ordered_json>& status);

extern const char* const USAGE;

}  // namespace ctl
