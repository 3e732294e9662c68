/*
 * Counts sessions, transactions, errors and charged energy for a fixed set of plugs and keeps the
 * counts in a JSON file. The constructor loads the file and then registers router handlers, which
 * feed state changes, meter readings and plug actions into one record per plug. State changes open
 * and close sessions, actions open and close transactions, and the meter difference between the
 * two ends of a transaction becomes charged energy. Changed counters and open marks are saved at
 * once, so a restart in the middle of a session continues it instead of counting it again; a meter
 * reading alone saves nothing.
 */
#include "processes/PlugStatisticsStore.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValues.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/JsonParse.hpp"

#include <cmath>
#include <limits>

namespace processes {

using domain::PlugStatistics;
using domain::PlugValues;
using Json = nlohmann::ordered_json;

namespace {

// Stored beside the counters so that a vehicle still plugged in after a restart is not counted as
// a new session.
constexpr std::string_view SESSION_OPEN = "SessionOpen";
// The presence of this key marks an open transaction; a null value means that its start reading is
// not known yet.
constexpr std::string_view TRANSACTION_START_ENERGY = "TransactionStartEnergy";

// A count stored or given: a whole number from 0 (a float with a whole value too).
std::optional<std::int64_t> countOf(const Json& value) {
    // Unsigned values are tested first because the JSON library also reports them as integers, and
    // one above the signed range would turn negative in the next branch.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 ? std::optional(n) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 gives 3, while 3.5, -1.0 and NaN give nothing. The upper bound lies just below 2^63,
        // beyond which the cast would be undefined.
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Energy may have a fraction, but negative, infinite and NaN values are refused, since they would
// spoil the sum for good.
std::optional<double> energyOf(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d) || d < 0) return std::nullopt;
    return d;
}

// Sets the counter `key` of `counters` from `value`; false when the key or the value is none.
bool setCounter(PlugStatisticsStore::Counters& counters, const std::string& key,
                const Json& value) {
    if (key == PlugStatistics::CHARGED_ENERGY) {
        const auto energy = energyOf(value);
        if (energy) counters.chargedEnergy = *energy;
        return energy.has_value();
    }
    // An unknown key leaves the target null, so no count is read; a refused value leaves the
    // counter as it was.
    std::int64_t* target = key == PlugStatistics::SESSION_COUNT       ? &counters.sessions
                           : key == PlugStatistics::TRANSACTION_COUNT ? &counters.transactions
                           : key == PlugStatistics::ERROR_COUNT       ? &counters.errors
                                                                      : nullptr;
    const auto count = target ? countOf(value) : std::nullopt;
    if (count) *target = *count;
    return count.has_value();
}

// A session may pass through both states; stateChanged() counts it once because of sessionOpen.
bool startsSession(const std::string& state) {
    return state == PlugValues::S_PLUGGED || state == PlugValues::S_CONTRACT_AUTH;
}

// States of a plug without a vehicle: the next plug-in is a new session.
bool endsSession(const std::string& state) {
    return state == PlugValues::S_READY || state == PlugValues::S_RESERVED;
}

}  // namespace

// The plugs given here are the only ones ever counted; messages about others are ignored. The file
// is loaded before the handlers are registered, so new events add to the stored counts.
PlugStatisticsStore::PlugStatisticsStore(framework::Router& router, std::filesystem::path file,
                                         const std::vector<std::string>& plugs)
    : file_(std::move(file)), logger_(framework::getLogger("PlugStatistics")) {
    for (const auto& plug : plugs) plugs_.try_emplace(plug);
    load();
    // The handlers capture `this` but hold the mark only weakly, so a message that arrives after
    // the store is gone does nothing.
    const auto alive = std::weak_ptr<bool>(alive_);
    router.registerHandler<domain::PlugStateChangedMessage>(
        [this, alive](const domain::PlugStateChangedMessage& m) {
            if (alive.lock()) stateChanged(m.plug, m.newGenericState);
        });
    router.registerHandler<domain::PlugValuesMessage>(
        [this, alive](const domain::PlugValuesMessage& m) {
            if (!alive.lock()) return;
            for (const auto& [name, values] : m.plugValues) {
                const auto plug = plugs_.find(name);
                if (plug == plugs_.end() || !values) continue;
                const auto total = values->statistics.find(PlugStatistics::ENERGY_TOTAL);
                // A missing or non-finite total keeps the last good reading.
                if (total == values->statistics.end() || !std::isfinite(total->second)) continue;
                plug->second.meterTotal = total->second;
                // A transaction that began before any reading takes the first one as its start.
                if (plug->second.transactionOpen && !plug->second.transactionStartEnergy)
                    plug->second.transactionStartEnergy = total->second;
            }
        });
    router.registerHandler<domain::PlugAction>([this, alive](const domain::PlugAction& m) {
        if (alive.lock()) action(m.plug, m.action);
    });
    router.registerHandler<domain::UpdateStatisticsMsg>(
        [this, alive](const domain::UpdateStatisticsMsg& m) {
            if (alive.lock() && m.save) save();
        });
    router.registerHandler<domain::InitStatisticsMsg>(
        [this, alive](const domain::InitStatisticsMsg& m) {
            if (alive.lock()) setCounters(m.statistics);
        });
    router.registerHandler<framework::ResetStatisticsMsg>(
        [this, alive](const framework::ResetStatisticsMsg& m) {
            // A reset limited to the shutdown parameters leaves the counters alone.
            if (alive.lock() && !m.onlyShutdownParams) reset();
        });
}

PlugStatisticsStore::~PlugStatisticsStore() {
    *alive_ = false;
}

// Returns a copy, or nothing for a plug that is not in the set; a known plug without events gives
// zeros.
std::optional<PlugStatisticsStore::Counters> PlugStatisticsStore::counters(
    const std::string& plug) const {
    const auto it = plugs_.find(plug);
    if (it == plugs_.end()) return std::nullopt;
    return it->second.counters;
}

// Fills the records from the file. A missing file is a normal first start with zeros; an
// unreadable one is put aside, so that the next save() does not destroy it.
void PlugStatisticsStore::load() {
    Json stored;
    try {
        const auto text = framework::readFile(file_);
        if (!text) return;
        stored = framework::parseJson<Json>(*text, false);
    } catch (const std::exception& e) {
        // A file that is there but cannot be read is kept for diagnosis, never overwritten.
        try {
            const auto aside = framework::keepAside(file_);
            logger_->error("Cannot read the plug statistics %s: %s; kept aside as %s, counting from zero",
                           file_.string(), e.what(), aside.string());
        } catch (const std::exception& moved) {
            // From here on save() refuses to write, and counting goes on in memory only.
            writable_ = false;
            logger_->error("Cannot read the plug statistics %s: %s; it cannot be kept aside either (%s): "
                           "counting from zero, nothing is written over it",
                           file_.string(), e.what(), moved.what());
        }
        return;
    }
    // Valid JSON that is no map of plugs is treated like a file that cannot be parsed.
    if (!stored.is_object()) {
        try {
            logger_->error("Plug statistics %s unreadable: kept aside as %s; counting from zero",
                           file_.string(), framework::keepAside(file_).string());
        } catch (const std::exception& moved) {
            writable_ = false;
            logger_->error("Plug statistics %s unreadable and it cannot be kept aside (%s): "
                           "counting from zero, nothing is written over it",
                           file_.string(), moved.what());
        }
        return;
    }
    // Walks the configured plugs, not the file, so stored entries of other plugs are not taken
    // over. Each key is optional, and a bad value leaves its counter at zero without affecting the
    // rest.
    for (auto& [name, plug] : plugs_) {
        const auto entry = stored.find(name);
        if (entry == stored.end() || !entry->is_object()) continue;
        for (const auto& key : {PlugStatistics::SESSION_COUNT, PlugStatistics::TRANSACTION_COUNT,
                                PlugStatistics::CHARGED_ENERGY, PlugStatistics::ERROR_COUNT})
            if (const auto value = entry->find(key); value != entry->end())
                setCounter(plug.counters, key, *value);
        if (const auto open = entry->find(SESSION_OPEN); open != entry->end() && open->is_boolean())
            plug.sessionOpen = open->get<bool>();
        // A null value still opens the transaction; energyOf() then gives nothing, and the next
        // meter reading becomes the start.
        if (const auto start = entry->find(TRANSACTION_START_ENERGY); start != entry->end()) {
            plug.transactionOpen = true;
            plug.transactionStartEnergy = energyOf(*start);
        }
    }
}

// Returns false when writing is blocked or fails; the counters in memory stay, and the next save
// tries again unless writing is blocked.
bool PlugStatisticsStore::save() {
    if (!writable_) return false;
    Json out = Json::object();
    for (const auto& [name, plug] : plugs_) {
        Json entry = {{PlugStatistics::SESSION_COUNT, plug.counters.sessions},
                      {PlugStatistics::TRANSACTION_COUNT, plug.counters.transactions},
                      {PlugStatistics::CHARGED_ENERGY, plug.counters.chargedEnergy},
                      {PlugStatistics::ERROR_COUNT, plug.counters.errors},
                      {SESSION_OPEN, plug.sessionOpen}};
        // Written only while a transaction is open, because load() takes the mere presence of the
        // key as the mark.
        if (plug.transactionOpen)
            entry[TRANSACTION_START_ENERGY] =
                plug.transactionStartEnergy ? Json(*plug.transactionStartEnergy) : Json();
        out[name] = std::move(entry);
    }
    try {
        framework::writeFileAtomic(file_, out.dump(2) + "\n");
        return true;
    } catch (const std::exception& e) {
        logger_->error("Cannot write the plug statistics %s: %s", file_.string(), e.what());
        return false;
    }
}

// Repeated reports of the same state are dropped first, so each step below sees real changes only.
void PlugStatisticsStore::stateChanged(const std::string& name, const std::string& state) {
    const auto it = plugs_.find(name);
    if (it == plugs_.end() || state == it->second.lastState) return;
    auto& plug = it->second;
    // Read before lastState is overwritten. Going from one error state to another is one error;
    // leaving and coming back makes two.
    const bool wasError = domain::isIn(plug.lastState, PlugValues::ERROR_STATES);
    plug.lastState = state;
    bool changed = false;
    if (domain::isIn(state, PlugValues::ERROR_STATES) && !wasError) {
        ++plug.counters.errors;
        changed = true;
    }
    // S_PLUGGED followed by S_CONTRACT_AUTH counts one session: the second finds it open.
    if (startsSession(state) && !plug.sessionOpen) {
        plug.sessionOpen = true;
        ++plug.counters.sessions;
        changed = true;
    } else if (endsSession(state) && plug.sessionOpen) {
        plug.sessionOpen = false;
        changed = true;
    }
    // No transaction outlives its session: one whose end was never announced ends with the
    // vehicle, so it is counted and the next one is counted too.
    if (endsSession(state) && plug.transactionOpen) {
        finishTransaction(plug);
        changed = true;
    }
    // One write covers all changes of this state, even when it ends a session and a transaction
    // together.
    if (changed) save();
}

void PlugStatisticsStore::action(const std::string& name, const std::string& action) {
    const auto it = plugs_.find(name);
    if (it == plugs_.end()) return;
    auto& plug = it->second;
    if (action == domain::PLUG_ACTION::AUTHENTICATED_ACTION) {
        // One transaction per start: a repeated start of a running one counts once.
        if (plug.transactionOpen) return;
        ++plug.counters.transactions;
        plug.transactionOpen = true;
        // May still be empty here; the meter handler then fills it in with the next reading.
        plug.transactionStartEnergy = plug.meterTotal;
        save();
    } else if (action == domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION) {
        // An end without a start changes nothing, for example after the state change has already
        // closed the transaction.
        if (!plug.transactionOpen) return;
        finishTransaction(plug);
        save();
    }
}

// Adds the energy of the open transaction and closes it: a start at 1200 and a meter at 1250 add
// 50. An unknown start or total adds nothing. Callers save afterwards.
void PlugStatisticsStore::finishTransaction(Plug& plug) {
    // A meter that went backwards (replaced, reset) adds nothing.
    if (plug.meterTotal && plug.transactionStartEnergy &&
        *plug.meterTotal > *plug.transactionStartEnergy)
        plug.counters.chargedEnergy += *plug.meterTotal - *plug.transactionStartEnergy;
    plug.transactionOpen = false;
    plug.transactionStartEnergy.reset();
}

// Sets what is valid and leaves out the rest: with one good and one unknown key for a plug, the
// good one is set and one entry is reported.
void PlugStatisticsStore::setCounters(const Json& statistics) {
    if (!statistics.is_object()) {
        logger_->warning("Plug statistics to set are no map of plugs: nothing set");
        return;
    }
    int refused = 0;
    for (const auto& [name, values] : statistics.items()) {
        const auto plug = plugs_.find(name);
        if (plug == plugs_.end() || !values.is_object()) {
            // A whole plug that is refused counts as one entry, however many values it holds.
            ++refused;
            continue;
        }
        for (const auto& [key, value] : values.items())
            refused += !setCounter(plug->second.counters, key, value);
    }
    if (refused > 0)
        logger_->warning("Plug statistics: %i entries to set left out (no such plug or counter)",
                         refused);
    save();
}

void PlugStatisticsStore::reset() {
    // Only the counters are cleared. An open session or transaction stays open: it is not counted
    // again, and at its end the transaction adds its energy from its original start.
    for (auto& [name, plug] : plugs_) plug.counters = {};
    logger_->info("Plug statistics reset");
    save();
}

}  // namespace processes
