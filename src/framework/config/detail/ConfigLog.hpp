#pragma once
// The logger of the configuration store.

#include <spdlog/logger.h>

namespace framework::detail {

spdlog::logger& configLog();

}  // namespace framework::detail
