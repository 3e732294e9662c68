#pragma once
// The process's remote-log heartbeat: every HEARTBEAT_INTERVAL_S seconds (the first at once) it
// asks `handle` for the process's status text and sends it as a SyslogHeartbeatMsg on the
// router, where the remote log client picks it up. A `handle` that fails is logged and that beat
// is skipped; the next beat asks again.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace framework {
class ConfigBase;
class Loop;
class Router;
}  // namespace framework

namespace utils {

struct SyslogHeartbeatOptions {
    const framework::ConfigBase& config;
    std::string deviceName;
    std::string zarvelVersion;
    std::string_view deviceRole;
    std::function<std::string()> handle;
    framework::Router& router;
    framework::Loop& loop;
};

class SyslogHeartbeat {
public:
    static constexpr double HEARTBEAT_INTERVAL_S = 60.0;
    // Divisor from W and Wh to kW and kWh.
    static constexpr double TO_KW_CONVERSION_FACTOR = 1000.0;
    // Keys of a status's energy map.
    static constexpr std::string_view ENERGY = "energy";
    static constexpr std::string_view ENERGY_EXPORT = "energyExport";
    // A reported battery capacity above SOC_EMPTY is used; otherwise SOC_FULL stands for it.
    static constexpr double SOC_EMPTY = 0.0;
    static constexpr double SOC_FULL = 100.0;

    explicit SyslogHeartbeat(SyslogHeartbeatOptions options);
    ~SyslogHeartbeat();
    SyslogHeartbeat(const SyslogHeartbeat&) = delete;
    SyslogHeartbeat& operator=(const SyslogHeartbeat&) = delete;

    // Starts the beats; a second call changes nothing.
    void startHeartbeat();
    std::size_t beatsSent() const { return sent_; }

private:
    struct Impl;
    void beat();
    std::unique_ptr<Impl> impl_;
    std::size_t sent_ = 0;
};

}  // namespace utils
