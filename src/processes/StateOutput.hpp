#pragma once
// Basic modules of the auxiliary process that follow the plug states:
// - StateOutput drives output 2 of the main board for its function: STATUS_CHARGING is on while
//   any plug transfers energy, STATUS_ERROR while any plug is in an error state. The board sits
//   at the control process, so each change goes there as a StateOutputMsg; the first level is
//   sent when the charge point controller is ready.
// - LowFrequencyLogController writes one entry per plug state change (and one at the ready call)
//   to the low-frequency log, with the process uptime of the debug data.

#include "domain/BasicModuleInterface.hpp"
#include "domain/power/PelkCanIO.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace framework {
class Logger;
class Router;
}  // namespace framework
namespace domain {
struct DebugDataContainer;
}

namespace processes {

class StateOutput final : public domain::BasicModuleInterface {
public:
    // std::invalid_argument for a function other than STATUS_CHARGING or STATUS_ERROR.
    StateOutput(domain::AuxRelayFunction function, framework::Router& router);

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void stateChanged(const std::string& plug, const std::string& newState) override;

    domain::AuxRelayFunction function() const { return function_; }
    // The level last sent; none before the ready call.
    std::optional<bool> output() const { return sent_; }

private:
    bool active(const std::string& state) const;
    void update();

    domain::AuxRelayFunction function_;
    framework::Router& router_;
    std::map<std::string, std::string, std::less<>> states_;
    bool ready_ = false;
    std::optional<bool> sent_;
};

class LowFrequencyLogController final : public domain::BasicModuleInterface {
public:
    static constexpr const char* LOGGER_NAME = "LowFrequencyLogger";

    LowFrequencyLogController(std::shared_ptr<framework::Logger> logger,
                              const domain::DebugDataContainer& debugDataContainer);

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void stateChanged(const std::string& plug, const std::string& newState) override;

private:
    double uptime() const;

    std::shared_ptr<framework::Logger> logger_;
    const domain::DebugDataContainer& debugData_;
};

}  // namespace processes
