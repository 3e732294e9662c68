#include "energymetering/meters/Trossel.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/Utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace energymetering {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::size_t countParts(std::string_view text, char separator) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
}

}  // namespace

nlohmann::ordered_json ModbusTcpMeterAddress::toJson() const {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record[std::string(Trossel::IP)] = ip;
    record[std::string(Trossel::PORT)] = port;
    record[std::string(Trossel::ENDIAN_DEVICE)] = endianDevice;
    record[std::string(Trossel::ENDIANNESS)] = endianness;
    record[std::string(Trossel::TYPE)] = type;
    return record;
}

nlohmann::ordered_json NetworkMeterAddress::toJson() const {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record[std::string(Trossel::IP)] = ip;
    record[std::string(Trossel::PORT)] = port;
    record[std::string(Trossel::CHANNEL)] = channel;
    return record;
}

nlohmann::ordered_json ModbusSerialMeterAddress::toJson() const {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record[std::string(Trossel::TYPE)] = type;
    record[std::string(Trossel::SERIAL_DEVICE)] = serialDevice;
    record[std::string(Trossel::BAUD_RATE)] = baudRate;
    record[std::string(Trossel::ENDIANNESS)] = endianness;
    return record;
}

bool Trossel::isValidIPv4(std::string_view text) {
    const auto octets = split(text, '.');
    if (octets.size() != 4) return false;
    for (const auto octet : octets) {
        if (octet.empty() || octet.size() > 3) return false;
        if (!std::all_of(octet.begin(), octet.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (octet.size() > 1 && octet.front() == '0') return false;
        int value = 0;
        for (const char c : octet) value = value * 10 + (c - '0');
        if (value > 255) return false;
    }
    return true;
}

MeterAddressResolution Trossel::resolveMeterAddresses(const MeterAddressTexts& meterAddressesConfigDict) {
    MeterAddressResolution result;
    for (const auto& [name, address] : meterAddressesConfigDict) {
        auto fields = split(address, ':');
        if (fields.size() != 4) {
            if (fields.size() == 3 && countParts(fields[0], '.') == 4) {
                fields.push_back(HERHOLDT_MODBUS);
            } else {
                continue;
            }
        }
        const std::string_view type = fields[3];

        if (isOneOf(type, MODBUS_TCP_METER)) {
            const auto reject = [&](std::string reason) {
                framework::getLogger(LOGGER_NAME)->warning("Meter address '%s' of %s is not valid: %s; the meter is left out",
                                                           address, name, reason);
                result.rejected.push_back({name, address, std::move(reason)});
            };
            if (!isValidIPv4(fields[0])) {
                reject(fmt::format("'{}' is not an IPv4 address", fields[0]));
                continue;
            }
            const std::string_view deviceField = fields[2];
            if (deviceField.empty()) {
                reject("the byte order and device address are missing");
                continue;
            }
            // The byte-order mark is the first character, which may take several bytes.
            const auto first = framework::decodeUtf8(deviceField, 0);
            const auto device = framework::parseInt(deviceField.substr(first.length));
            if (!device) {
                reject(fmt::format("'{}' is not a decimal Modbus device address", deviceField.substr(first.length)));
                continue;
            }
            result.modbusTcpAddresses.insert_or_assign(
                name, ModbusTcpMeterAddress{.ip = std::string(fields[0]),
                                            .port = std::string(fields[1]),
                                            .endianDevice = *device,
                                            .endianness = std::string(deviceField.substr(0, first.length)),
                                            .type = std::string(type)});
        } else if (isOneOf(type, MODBUS_SERIAL_METER)) {
            result.modbusSerialAddresses.insert_or_assign(
                name, ModbusSerialMeterAddress{.type = std::string(type),
                                               .serialDevice = std::string(fields[0]),
                                               .baudRate = std::string(fields[1]),
                                               .endianness = std::string(fields[2])});
        } else {
            result.meterAddresses[std::string(type)].insert_or_assign(
                name, NetworkMeterAddress{.ip = std::string(fields[0]),
                                          .port = std::string(fields[1]),
                                          .channel = std::string(fields[2])});
        }
    }
    return result;
}

PortForwarding Trossel::portForwardingNeeded(const MeterAddressTexts& config) {
    const auto resolved = resolveMeterAddresses(config);
    if (!resolved.meterAddresses.contains(std::string(DELTA_FM_MID))) return {};
    return PortForwarding{.needed = true,
                          .src = std::string(FM_MID_LOCAL_PORT),
                          .destIp = std::string(FM_MID_IP),
                          .destPort = std::string(FM_MID_REMOTE_PORT),
                          .destSubnet = std::string(FM_MID_SUBNET)};
}

bool Trossel::isMeterMIDType(std::string_view meterType) { return meterType.ends_with("mid"); }

}  // namespace energymetering
