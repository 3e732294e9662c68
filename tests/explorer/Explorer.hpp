#pragma once
// The explorer: the auxiliary side of a charger (the real charge point controller, the OCPP
// controller with its link, queue and request file, the request handlers, the simulated plugs
// with their vehicles and meters) against a scripted central system, on virtual time, driven by
// a schedule of the world's events drawn from a seed. The charger's promises are checked after
// every event and at every virtual second; the first one broken ends the run.
//
// A schedule prints as rows a table test takes: {"plugIn", 2, 0, 12.5} is the event, its plug
// (its connector; 0: the charger), its argument and the virtual seconds that pass after it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace explorer {

struct Event {
    std::string kind;
    int plug = 0;
    int arg = 0;
    double wait = 1.0;
    bool operator==(const Event&) const = default;
};
using Schedule = std::vector<Event>;

// The events the explorer draws, each with its weight.
struct EventKind {
    const char* name;
    int weight;
    int args;  // the argument is drawn from [0, args)
    bool perPlug;
};
const std::vector<EventKind>& eventKinds();

// A schedule of `events` events, or fewer once `hours` of virtual time are drawn (0: no bound).
Schedule draw(std::uint64_t seed, int events, double hours = 0.0);
// How a world draws its schedules: its kinds, the waits after an event with their weights, and
// the plug of a per-plug event from a number drawn for it.
struct DrawRules {
    const std::vector<EventKind>* kinds;
    std::vector<double> waits;
    std::vector<int> waitWeights;
    std::function<int(const std::string& kind, std::uint64_t drawn)> plugOf;
};
Schedule draw(const DrawRules& rules, std::uint64_t seed, int events, double hours = 0.0);

// `{"kind", plug, arg, wait},` rows, one per line.
std::string toRows(const Schedule& schedule);
// The rows back (as toRows writes them); throws std::invalid_argument on anything else.
Schedule parseRows(const std::string& text);
// The same for a world of other kinds.
Schedule parseRows(const std::string& text, const std::vector<EventKind>& kinds);

struct Violation {
    std::string promise;  // the promise's name, "P1 ..." to "P6 ..."
    std::string detail;
    std::size_t event = 0;  // index of the last event applied (schedule size: the closing phase)
    double at = 0.0;        // virtual seconds since the start
};

struct Outcome {
    std::optional<Violation> violation;
    // A digest of everything the central system received and of the violation: equal for equal
    // runs.
    std::uint64_t digest = 0;
    double virtualSeconds = 0.0;
    std::map<std::string, int> eventsPerKind;
    std::size_t messages = 0;  // calls the central system received
    // The most bytes written to the request file and its journal per queued message, and the
    // card captures the payment terminal was asked for.
    double flashBytesPerMessage = 0.0;
    std::size_t captures = 0;
    std::string log;           // the central system's and the charger's lines (on a violation)
};

struct RunOptions {
    // The closing phase: every fault lifted, every peer behaving, a new session on each plug;
    // then every transaction's messages are checked whole.
    bool closingPhase = true;
    bool keepLog = false;
};

Outcome run(const Schedule& schedule, const RunOptions& options = {});

// The promise and the detail without its figures: equal for the same fault.
std::string signature(const Violation& violation);
// The shortest schedule found by dropping events while the run still breaks a promise with the
// same signature.
Schedule shorten(const Schedule& schedule, const std::string& signature, int maxRuns = 400);
// The same with another world's run.
Schedule shorten(const Schedule& schedule, const std::string& signature,
                 const std::function<Outcome(const Schedule&)>& runOne, int maxRuns = 400);

}  // namespace explorer
