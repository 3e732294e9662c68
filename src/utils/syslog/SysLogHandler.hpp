#pragma once
// A logging handler that sends every entry of the logger it is added to as a SyslogHeartbeatMsg
// on the router, so the remote log client forwards it. A charge-log entry about a plug
// ("Plug1:   text") carries that plug's charging session id, asked from `getSessionIdCallback`.

#include "framework/logging/LogHandler.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace framework {
class ConfigBase;
class Router;
struct Environment;
}  // namespace framework

namespace utils {

struct SysLogHandlerOptions {
    // Name of the log the handler serves (CHARGE_LOGGER_NAME, "WexmorEvents").
    std::string name;
    framework::Router& router;
    const framework::ConfigBase& config;
    const framework::Environment& environment;
    // The root's class name: the heartbeat's role.
    std::string system;
    // The session id of a plug by its name; none (null) when it has none.
    std::function<nlohmann::ordered_json(const std::string& plug)> getSessionIdCallback = nullptr;
};

class SysLogHandler final : public framework::LogHandler {
public:
    explicit SysLogHandler(SysLogHandlerOptions options);
    void handle(const framework::LogRecord& record) override;

private:
    SysLogHandlerOptions options_;
    double start_;
};

}  // namespace utils
