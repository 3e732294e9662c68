// The terminal configuration list and the terminal objects of the auxiliary process.

#include "processes/BremloTerminals.hpp"

#include "processes/BackendCloudTerminal.hpp"
#include "processes/PaymentTerminalStandIn.hpp"
#include "processes/RFIDSerialReader.hpp"
#include "processes/RemoteRfidTerminal.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/PelkIP.hpp"

#include <map>
#include <optional>
#include <stdexcept>

namespace processes {

using Json = nlohmann::ordered_json;

namespace {

std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool emptyOrZero(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_number()) return value.get<double>() == 0.0;
    return false;
}

// The serial number as the address plan reads it; std::invalid_argument for any other text.
std::int64_t serialNumberOf(const std::string& serial) {
    std::size_t used = 0;
    std::int64_t number = -1;
    try {
        number = std::stoll(serial, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (serial.empty() || used != serial.size() || number < 0)
        throw std::invalid_argument("Device/Serial '" + serial + "' is no serial number for the default terminal address");
    return number;
}

// A port setting; none for what is no port (not a whole number from 1 to 65535).
std::optional<int> portOf(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const std::int64_t port = value.get<std::int64_t>();
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

}  // namespace

std::vector<TerminalConfiguration> buildTerminalConfigurationList(const framework::ConfigBase& config,
                                                                  framework::Logger& loggerAuxiliary) {
    const std::map<std::string, int> LOCAL_TERMINALS_TO_DEFAULT_PORTS = {
        {AuthenticationTerminalType::PAYTER_P6X, PAYTER_TERMINAL_P6X_DEFAULT_PORT},
        {AuthenticationTerminalType::PAYTER_APOLLO, PAYTER_TERMINAL_APOLLO_DEFAULT_PORT},
        {AuthenticationTerminalType::WORLDLINE, WORLDLINE_TERMINAL_DEFAULT_PORT}};
    std::vector<TerminalConfiguration> result;
    if (textOf(config.getValue("Dispenser/Auth/AuthorizationMaster")) == domain::AUTHORIZATION_MASTERS::NO_AUTH)
        return result;
    for (const int side : {0, 1}) {
        const std::string prefix = "Dispenser/PaymentTerminal/Terminal" + std::to_string(side) + "/";
        const std::string type = textOf(config.getValue(prefix + "Type"));
        if (type == AuthenticationTerminalType::CLOUD_TERMINAL) {
            result.push_back({type, std::nullopt, std::nullopt, side});
            continue;
        }
        const auto local = LOCAL_TERMINALS_TO_DEFAULT_PORTS.find(type);
        if (local == LOCAL_TERMINALS_TO_DEFAULT_PORTS.end()) continue;
        const Json configuredAddress = config.getValue(prefix + "IP");
        // The default address only when none is configured: a serial the address plan cannot
        // read must not stop the process for an address nobody uses.
        const std::string address =
            emptyOrZero(configuredAddress)
                ? framework::generateIP(serialNumberOf(textOf(config.getValue("Device/Serial"))),
                                        side == 0 ? PAYMENT_TERMINAL_SIDE_0 : PAYMENT_TERMINAL_SIDE_1)
                : textOf(configuredAddress);
        const Json configuredPort = config.getValue(prefix + "Port");
        int port = local->second;
        if (!emptyOrZero(configuredPort)) {
            if (const auto given = portOf(configuredPort)) {
                port = *given;
            } else {
                loggerAuxiliary.warning("%sPort is %s, which is no port (1 to 65535): using %i", prefix,
                                        configuredPort.dump(), port);
            }
        }
        loggerAuxiliary.info("Adding %s payment terminal at %s:%i.", type, address, port);
        result.push_back({type, address, port, side});
    }
    const std::string tokenReader = textOf(config.getValue("Dispenser/TokenReader"));
    if (tokenReader == AuthenticationTerminalType::TWN3_MULTI_ISO) {
        loggerAuxiliary.info("Adding Elatec TWN3 Multi ISO reader configuration.");
        result.push_back({tokenReader, std::nullopt, std::nullopt, 0});
    } else if (tokenReader == AuthenticationTerminalType::SL025B) {
        loggerAuxiliary.info("Adding RFID MIFARE SL025B reader configuration.");
        result.push_back({tokenReader, std::nullopt, std::nullopt, 0});
    }
    return result;
}

std::vector<std::vector<std::shared_ptr<domain::TerminalI>>> setupTerminals(const TerminalSetup& setup) {
    std::vector<std::vector<std::shared_ptr<domain::TerminalI>>> sides(2);
    for (const auto& record : buildTerminalConfigurationList(setup.config, *setup.loggerAuxiliary)) {
        auto& side = sides.at(static_cast<std::size_t>(record.side));
        if (record.type == AuthenticationTerminalType::SL025B || record.type == AuthenticationTerminalType::TWN3_MULTI_ISO) {
            side.push_back(std::make_shared<RFIDSerialReader>(setup.loggerAuxiliary, setup.reactor, TOKEN_READER_DEVICE,
                                                              record.type));
        } else if (record.type == AuthenticationTerminalType::CLOUD_TERMINAL) {
            side.push_back(std::make_shared<BackendCloudTerminal>(setup.ocppBackend));
        } else {
            side.push_back(std::make_shared<PaymentTerminalStandIn>(setup.loggerAuxiliary, record.type,
                                                                    record.address.value_or(""), record.port.value_or(0),
                                                                    record.side));
        }
    }
    sides[0].push_back(std::make_shared<RemoteRfidTerminal>(setup.router, 0));
    if (setup.nofDisplays > 1) sides[1].push_back(std::make_shared<RemoteRfidTerminal>(setup.router, 1));
    return sides;
}

}  // namespace processes
