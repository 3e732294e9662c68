#pragma once
// Supplies the list of available loggers (the configuration store's "availableLogs" runtime
// parameter): the device's shared logs and every logger of this process, sorted by name.

#include <nlohmann/json_fwd.hpp>

namespace framework {

class AvailableLogsHandler {
public:
    AvailableLogsHandler() = default;
    // A JSON list of logger names.
    nlohmann::ordered_json getAvailableLoggers() const;
};

}  // namespace framework
