/*
 * Renders a register block as one line of text. The raw words and the decoded values are each
 * turned into text first, then joined with the plain fields in a single format call.
 */
#include "utils/modbus/data/Pentrik.hpp"

#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

namespace utils {

namespace {

// Combines the enumerator's name with its toText form, giving for example
// <RegisterType.INPUT_REGISTER: 'InputRegister'>.
std::string registerTypeRepr(RegisterType type) {
    const char* member =
        type == RegisterType::INPUT_REGISTER ? "INPUT_REGISTER" : "HOLDING_REGISTER";
    return fmt::format("<RegisterType.{}: '{}'>", member, toText(type));
}

}  // namespace

std::string toText(const Pentrik& pentrik) {
    std::string raw;
    // An absent response prints as None but a present, empty one as [], so a failed read stays
    // distinguishable from a read without words.
    if (pentrik.rawResponse) {
        raw.push_back('[');
        bool first = true;
        for (std::uint16_t word : *pentrik.rawResponse) {
            if (!first) raw += ", ";
            first = false;
            raw += std::to_string(word);
        }
        raw.push_back(']');
    } else {
        raw.append("None");
    }
    std::string decoded = "None";
    if (pentrik.decodedResponse) {
        std::vector<std::pair<std::string, std::string>> items;
        items.reserve(pentrik.decodedResponse->size());
        for (const auto& [address, value] : *pentrik.decodedResponse) {
            // Uses the repr form of the value, while the address key is plain decimal text.
            items.emplace_back(std::to_string(address), framework::reprText(value));
        }
        decoded = framework::braceMap(items);
    }
    return fmt::format(
        "Pentrik(startAddress={}, elements={}, slaveId={}, registerType={}, rawResponse={}, "
        "decodedResponse={})",
        pentrik.startAddress, pentrik.elements, pentrik.slaveId,
        registerTypeRepr(pentrik.registerType), raw, decoded);
}

}  // namespace utils
