#pragma once
// A logger-like object for one of the device's shared logs: its entries travel the same way
// as logToWarnings / logToCharge (the SharedLogs forwarder, else written locally), at the level
// they were written with. Every level is passed on; the process that writes the log applies
// that log's level.
//
//   LoggerLikeRouterProxy warnings(WARNING_LOGGER_NAME);
//   warnings.warning("%s missing", "Extension IO");

#include "framework/logging/LoggerLike.hpp"

#include <string>

namespace framework {

class LoggerLikeRouterProxy final : public LoggerLike {
public:
    explicit LoggerLikeRouterProxy(std::string logName);
    const std::string& logName() const { return logName_; }

protected:
    void write(LogLevel level, std::string_view text) override;

private:
    std::string logName_;
};

}  // namespace framework
