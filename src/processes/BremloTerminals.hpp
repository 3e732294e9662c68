#pragma once
// The auxiliary process's authentication terminals: the configuration list (payment terminals
// per side, then the token reader) and the terminal objects per side that the charge point
// controller receives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace domain {
class OcppControllerI;
class TerminalI;
}  // namespace domain
namespace framework {
class ConfigBase;
class Logger;
class Loop;
class Router;
}  // namespace framework

namespace processes {

// The terminal types as the configuration holds them.
struct AuthenticationTerminalType {
    static inline const std::string PAYTER_P6X = "Payter-P6X-Series";
    static inline const std::string PAYTER_APOLLO = "Payter-Apollo-Series";
    static inline const std::string WORLDLINE = "Worldline";
    static inline const std::string CLOUD_TERMINAL = "CloudTerminal";
    static inline const std::string TWN3_MULTI_ISO = "TWN3-MultiISO";
    static inline const std::string SL025B = "SL025B";
};

// Default ports of the payment terminals on the local network, and their address-plan slots.
inline constexpr int PAYTER_TERMINAL_P6X_DEFAULT_PORT = 4100;
inline constexpr int PAYTER_TERMINAL_APOLLO_DEFAULT_PORT = 4101;
inline constexpr int WORLDLINE_TERMINAL_DEFAULT_PORT = 4102;
inline constexpr int PAYMENT_TERMINAL_SIDE_0 = 8;
inline constexpr int PAYMENT_TERMINAL_SIDE_1 = 9;

// The token reader's serial device (a system path, resolved through Paths).
inline constexpr const char* TOKEN_READER_DEVICE = "/dev/ttyRFID";

struct TerminalConfiguration {
    std::string type;
    std::optional<std::string> address = std::nullopt;
    std::optional<int> port = std::nullopt;
    int side = 0;
    bool operator==(const TerminalConfiguration&) const = default;
};

// Side 0's payment terminal, side 1's, then the token reader (always side 0), each where
// configured; empty with the authorization master "NO_AUTH". A local payment terminal's
// default address (from "Device/Serial") is computed only when no address is configured;
// std::invalid_argument when it is needed and the serial is no number.
std::vector<TerminalConfiguration> buildTerminalConfigurationList(const framework::ConfigBase& config,
                                                                  framework::Logger& loggerAuxiliary);

struct TerminalSetup {
    const framework::ConfigBase& config;
    framework::Loop& reactor;
    framework::Router& router;
    std::shared_ptr<framework::Logger> loggerAuxiliary;
    int nofDisplays = 1;
    std::shared_ptr<domain::OcppControllerI> ocppBackend;
};

// Exactly two lists (side 0, side 1): the configured terminals of each side, then the remote
// RFID terminal of display 0 on side 0 and, with more than one display, of display 1 on side 1.
std::vector<std::vector<std::shared_ptr<domain::TerminalI>>> setupTerminals(const TerminalSetup& setup);

}  // namespace processes
