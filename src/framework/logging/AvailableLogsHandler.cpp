#include "framework/logging/AvailableLogsHandler.hpp"

#include "framework/logging/SharedLogs.hpp"
#include "framework/logging/detail/LogCore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace framework {

nlohmann::ordered_json AvailableLogsHandler::getAvailableLoggers() const {
    std::vector<std::string> names = detail::LogCore::instance().loggerNames();
    for (const char* shared : {WARNING_LOGGER_NAME, CHARGE_LOGGER_NAME}) {
        if (std::find(names.begin(), names.end(), shared) == names.end()) names.emplace_back(shared);
    }
    std::sort(names.begin(), names.end());
    auto list = nlohmann::ordered_json::array();
    for (auto& name : names) list.push_back(std::move(name));
    return list;
}

}  // namespace framework
