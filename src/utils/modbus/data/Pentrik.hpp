#pragma once
// One block of registers read with a single request, with the words of its last read and the
// values decoded from them. A block spans at most 100 registers.

#include "framework/util/OrderedMap.hpp"
#include "utils/modbus/data/RegisterType.hpp"
#include "utils/modbus/data/RegisterValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace utils {

struct Pentrik {
    using DecodedValues = framework::OrderedMap<int, RegisterValue>;

    int startAddress;
    int elements;
    int slaveId = 0;
    RegisterType registerType = RegisterType::HOLDING_REGISTER;
    // Words of the last read: the received words, or none after a failed read.
    std::optional<std::vector<std::uint16_t>> rawResponse = std::nullopt;
    // Register address -> published value, from the last decode of this block.
    std::optional<DecodedValues> decodedResponse = std::nullopt;

    // True when `address` lies in the block: startAddress <= address < startAddress + elements.
    bool contains(int address) const {
        return address >= startAddress && address < startAddress + elements;
    }
};

// Text form: the type name and the fields as name=value pairs, in field order, e.g.
// Pentrik(startAddress=0, elements=2, slaveId=0, registerType=<RegisterType.HOLDING_REGISTER:
// 'HoldingRegister'>, rawResponse=[1, 2], decodedResponse={0: 1})
std::string toText(const Pentrik& pentrik);

}  // namespace utils
