#pragma once
// Errors of the Modbus master library. Every Modbus error's text starts "Modbus Error: ".

#include <stdexcept>
#include <string>

namespace utils {

// The general Modbus error; also raised for a device's exception reply.
class ModbusException : public std::runtime_error {
  public:
    explicit ModbusException(const std::string& text)
        : std::runtime_error("Modbus Error: " + text) {}
};

// The link to the device is not open, could not be used or was lost.
class ConnectionException : public ModbusException {
  public:
    explicit ConnectionException(const std::string& text)
        : ModbusException("[Connection] " + text) {}
};

// A request to a slave that does not exist.
class NoSuchSlaveException : public ModbusException {
  public:
    explicit NoSuchSlaveException(const std::string& text)
        : ModbusException("[No Such Slave] " + text) {}
};

// A malformed or unexpected answer.
class ModbusIOException : public ModbusException {
  public:
    explicit ModbusIOException(const std::string& text)
        : ModbusException("[Input/Output] " + text) {}
};

// A request the library will not send (address or quantity out of range).
class ParameterException : public ModbusException {
  public:
    explicit ParameterException(const std::string& text)
        : ModbusException("[Invalid Parameter] " + text) {}
};

// No answer within the request's time-out.
class TimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace utils
