#pragma once
// The control process's plug statistics: per configured plug the vehicles plugged in
// (SessionCount), the transactions started (TransactionCount), the energy charged in them
// (ChargedEnergy, Wh, the difference of the plug meter's total between the transaction's start
// and its end) and the error states entered (ErrorCount). The store follows its plugs on the
// router (their state changes and values, the charge point controller's plug actions) and keeps
// the counters in a file of its own, read at start and rewritten atomically on every change:
//
//   { "Plug0": { "SessionCount": 3, "TransactionCount": 2, "ChargedEnergy": 5120.5,
//                "ErrorCount": 0, "SessionOpen": false, "TransactionStartEnergy": 1200.0 } }
//
// "SessionOpen" and "TransactionStartEnergy" (absent without a running transaction) carry a
// session and a transaction across a restart, so a vehicle still plugged in is not counted
// again and a transaction's energy is counted at its end. Router records it takes:
//   - UpdateStatisticsMsg: writes the file now (the charge point controller asks at session and
//     transaction starts and ends);
//   - InitStatisticsMsg: sets the given counters (plug name -> counter key -> value; plugs that
//     are not configured and values that are no count are left out, with a warning);
//   - ResetStatisticsMsg: sets every counter to zero, unless it resets only shutdown figures.
// A transaction whose end is never announced ends with its session (the plug back without a
// vehicle). A file that does not parse or cannot be read is kept aside and the counters start
// at zero; one that cannot be kept aside is never written over (nothing is saved). A failed
// write is logged and the counters stay in memory for the next write.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class Logger;
class Router;
}  // namespace framework

namespace processes {

// Where the control process keeps its plug statistics (resolved under Paths).
inline constexpr std::string_view PLUG_STATISTICS_FILE = "/mnt/persistent-data/plugstatistics.json";

class PlugStatisticsStore {
  public:
    struct Counters {
        std::int64_t sessions = 0;
        std::int64_t transactions = 0;
        double chargedEnergy = 0.0;  // Wh
        std::int64_t errors = 0;
    };

    PlugStatisticsStore(framework::Router& router, std::filesystem::path file,
                        const std::vector<std::string>& plugs);
    ~PlugStatisticsStore();
    PlugStatisticsStore(const PlugStatisticsStore&) = delete;
    PlugStatisticsStore& operator=(const PlugStatisticsStore&) = delete;

    // The plug's counters; none for a plug that is not configured.
    std::optional<Counters> counters(const std::string& plug) const;
    // Writes the file; false (logged) when it cannot be written.
    bool save();
    const std::filesystem::path& file() const { return file_; }

  private:
    struct Plug {
        Counters counters;
        bool sessionOpen = false;
        // A transaction runs; its start register is none while the plug gave no total yet
        // (the first total that comes is its start, never 0).
        bool transactionOpen = false;
        std::optional<double> transactionStartEnergy;
        std::optional<double> meterTotal;
        std::string lastState;
    };
    void load();
    void stateChanged(const std::string& plug, const std::string& genericState);
    void action(const std::string& plug, const std::string& action);
    void finishTransaction(Plug& plug);
    void setCounters(const nlohmann::ordered_json& statistics);
    void reset();

    std::filesystem::path file_;
    bool writable_ = true;
    std::shared_ptr<framework::Logger> logger_;
    std::map<std::string, Plug> plugs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
