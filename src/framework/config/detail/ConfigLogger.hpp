#pragma once
// The logger of the configuration store, "Config".

#include "framework/logging/Logger.hpp"

#include <memory>

namespace framework::detail {

inline Logger& configLogger() {
    static const std::shared_ptr<Logger> logger = getLogger("Config");
    return *logger;
}

}  // namespace framework::detail
