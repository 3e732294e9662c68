#pragma once
// Energy-meter type words and the parser of the configured meter address texts.
//
// A meter address text names a meter's type and how to reach it, fields separated by ":":
//   "192.168.1.20:502:>1:Herholdt"  Modbus TCP: IPv4 address, port, byte order + device address
//   "192.168.1.20:502:>1"           the same, type "Herholdt" implied (first field has 4 parts)
//   "ttyModbus:19200:>:EastronDcm6" Modbus serial: device, baud rate, byte order
//   "10.2.127.128:8999:1:delta-fm-mid"  any other type word: a network meter (address, port,
//                                   channel)
// Texts of any other shape describe no meter and are left out.

#include "framework/util/OrderedMap.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace energymetering {

// A Modbus TCP meter ("Herholdt", "HerholdtMid").
struct ModbusTcpMeterAddress {
    std::string ip;
    std::string port;
    // Modbus device address: the third field without its byte-order character.
    std::int64_t endianDevice = 0;
    // The byte-order character (">" big-endian, "<" little-endian), handed on unchecked.
    std::string endianness;
    std::string type;

    // The record keyed by the fixed key texts (IP, PORT, ENDIAN_DEVICE, ENDIANNESS, TYPE).
    nlohmann::ordered_json toJson() const;
    friend bool operator==(const ModbusTcpMeterAddress&, const ModbusTcpMeterAddress&) = default;
};

// A meter reached over the network whose type is no Modbus type ("delta-fm-mid",
// "lem-dcbm-mid", unknown words). The type is the key of the map holding the record.
struct NetworkMeterAddress {
    std::string ip;
    std::string port;
    std::string channel;

    nlohmann::ordered_json toJson() const;  // IP, PORT, CHANNEL
    friend bool operator==(const NetworkMeterAddress&, const NetworkMeterAddress&) = default;
};

// A Modbus serial meter ("EastronDcm6").
struct ModbusSerialMeterAddress {
    std::string type;
    std::string serialDevice;
    std::string baudRate;
    std::string endianness;

    nlohmann::ordered_json toJson() const;  // TYPE, SERIAL_DEVICE, BAUD_RATE, ENDIANNESS
    friend bool operator==(const ModbusSerialMeterAddress&, const ModbusSerialMeterAddress&) = default;
};

// A Modbus TCP meter whose address could not be read; it is left out of the result.
struct RejectedMeterAddress {
    std::string name;
    std::string address;
    std::string reason;
    friend bool operator==(const RejectedMeterAddress&, const RejectedMeterAddress&) = default;
};

template <class V>
using NamedMap = framework::OrderedMap<std::string, V>;

struct MeterAddressResolution {
    // Name (plug or meter) -> Modbus TCP meter, in input order.
    NamedMap<ModbusTcpMeterAddress> modbusTcpAddresses;
    // Type word -> (name -> network meter); types in the order they first occur.
    NamedMap<NamedMap<NetworkMeterAddress>> meterAddresses;
    // Name -> Modbus serial meter.
    NamedMap<ModbusSerialMeterAddress> modbusSerialAddresses;
    // Modbus TCP meters with an unreadable address, each already logged as a warning.
    std::vector<RejectedMeterAddress> rejected;
};

// Input: (name, address text) in the order the meters are configured.
using MeterAddressTexts = std::vector<std::pair<std::string, std::string>>;

struct PortForwarding {
    bool needed = false;
    std::optional<std::string> src = std::nullopt;
    std::optional<std::string> destIp = std::nullopt;
    std::optional<std::string> destPort = std::nullopt;
    std::optional<std::string> destSubnet = std::nullopt;
    friend bool operator==(const PortForwarding&, const PortForwarding&) = default;
};

class Trossel {
  public:
    // Meter type words, compared exactly (case-sensitive).
    static constexpr std::string_view HERHOLDT_MODBUS = "Herholdt";
    static constexpr std::string_view HERHOLDT_MODBUS_MID = "HerholdtMid";
    static constexpr std::string_view EASTRON_DCM6 = "EastronDcm6";
    static constexpr std::string_view DELTA_FM_MID = "delta-fm-mid";
    static constexpr std::string_view LEM_DCBM_MID = "lem-dcbm-mid";

    static constexpr std::array<std::string_view, 2> MODBUS_TCP_METER = {HERHOLDT_MODBUS, HERHOLDT_MODBUS_MID};
    static constexpr std::array<std::string_view, 1> MODBUS_SERIAL_METER = {EASTRON_DCM6};
    static constexpr std::array<std::string_view, 1> SEC_CONNECTION_ENERGY_METERS = {DELTA_FM_MID};

    // Port forwarding of the fiscal meter module's live display.
    static constexpr std::string_view FM_MID_IP = "10.2.127.128";
    static constexpr std::string_view FM_MID_REMOTE_PORT = "8999";
    static constexpr std::string_view FM_MID_LOCAL_PORT = "8786";
    static constexpr std::string_view FM_MID_SUBNET = "32";
    static constexpr std::string_view TTY_DEVICE_NAME = "ttyModbus";

    static constexpr std::string_view LOGGER_NAME = "EnergyMeters";

    // Record key texts.
    static constexpr std::string_view IP = "IP";
    static constexpr std::string_view PORT = "PORT";
    static constexpr std::string_view CHANNEL = "CHANNEL";
    static constexpr std::string_view ENDIAN_DEVICE = "ENDIAN_DEVICE";
    static constexpr std::string_view ENDIANNESS = "ENDIANNESS";
    static constexpr std::string_view TYPE = "TYPE";
    static constexpr std::string_view SERIAL_DEVICE = "SERIAL_DEVICE";
    static constexpr std::string_view BAUD_RATE = "BAUD_RATE";

    // Splits every address text into the three result maps. A Modbus TCP meter whose address is
    // not a strict dotted-quad IPv4 address, or whose device address is not a decimal integer,
    // is left out alone: it is listed in `rejected` and logged as a warning, and the other
    // meters still resolve. Never throws for any text.
    static MeterAddressResolution resolveMeterAddresses(const MeterAddressTexts& meterAddressesConfigDict);

    // Whether the fiscal meter module's live display needs its port forwarding: needed when a
    // "delta-fm-mid" meter is configured, with (local port, module address, module port,
    // prefix length); otherwise not needed and all four absent.
    static PortForwarding portForwardingNeeded(const MeterAddressTexts& config);

    // True when the type word ends with "mid" (case-sensitive); a word shorter than three
    // characters is compared whole.
    static bool isMeterMIDType(std::string_view meterType);

    // Strict IPv4 dotted-quad check: four decimal octets 0..255, no leading zeros, nothing else.
    static bool isValidIPv4(std::string_view text);
};

}  // namespace energymetering
