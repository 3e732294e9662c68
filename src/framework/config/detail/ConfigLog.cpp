#include "framework/config/detail/ConfigLog.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace framework::detail {

spdlog::logger& configLog() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("Config")) return existing;
        auto created = std::make_shared<spdlog::logger>("Config", spdlog::default_logger()->sinks().begin(),
                                                        spdlog::default_logger()->sinks().end());
        spdlog::register_logger(created);
        return created;
    }();
    return *logger;
}

}  // namespace framework::detail
