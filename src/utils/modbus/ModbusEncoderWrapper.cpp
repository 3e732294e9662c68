#include "utils/modbus/ModbusEncoderWrapper.hpp"

#include "utils/modbus/master/PayloadBuilder.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace utils {

namespace {

std::invalid_argument wrongKind(const RegisterValue& value, const char* wanted) {
    return std::invalid_argument(std::string("cannot encode a ") + value.type_name() + " as " +
                                 wanted);
}

std::uint64_t asUnsigned(const RegisterValue& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0)
            throw std::out_of_range("value " + std::to_string(v) +
                                    " is negative for an unsigned integer");
        return static_cast<std::uint64_t>(v);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    throw wrongKind(value, "an integer");
}

std::int64_t asSigned(const RegisterValue& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw std::out_of_range("value " + std::to_string(v) +
                                    " does not fit a signed 64-bit integer");
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    throw wrongKind(value, "an integer");
}

double asDouble(const RegisterValue& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    throw wrongKind(value, "a float");
}

void addBits(PayloadBuilder& b, const RegisterValue& v) {
    if (!v.is_array()) throw wrongKind(v, "bits");
    std::vector<bool> bits;
    bits.reserve(v.size());
    for (const auto& bit : v) {
        if (bit.is_boolean())
            bits.push_back(bit.get<bool>());
        else if (bit.is_number())
            bits.push_back(bit.get<double>() != 0.0);
        else
            throw wrongKind(bit, "a bit");
    }
    b.addBits(bits);
}

void addString(PayloadBuilder& b, const RegisterValue& v) {
    if (v.is_string()) {
        b.addString(v.get_ref<const std::string&>());
    } else if (v.is_binary()) {
        const auto& bytes = v.get_binary();
        b.addString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
        throw wrongKind(v, "a string");
    }
}

constexpr std::array<ModbusEncoderWrapper::AddMethod::Function, MODBUS_TYPE_COUNT> LOOKUP = {
    &addBits,
    [](PayloadBuilder& b, const RegisterValue& v) { b.add8bitUint(asUnsigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add16bitUint(asUnsigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add32bitUint(asUnsigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add64bitUint(asUnsigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add8bitInt(asSigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add16bitInt(asSigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add32bitInt(asSigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add64bitInt(asSigned(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add16bitFloat(asDouble(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add32bitFloat(asDouble(v)); },
    [](PayloadBuilder& b, const RegisterValue& v) { b.add64bitFloat(asDouble(v)); },
    &addString,
    &addString,  // BYTES shares the string operation
};

}  // namespace

ModbusEncoderWrapper::ModbusEncoderWrapper(std::shared_ptr<PayloadBuilder> builder)
    : _builder(std::move(builder)), _functionLookup(LOOKUP) {}

std::optional<ModbusEncoderWrapper::AddMethod> ModbusEncoderWrapper::getAddMethod(
    std::optional<ModbusTypes> modbusType) const {
    if (!modbusType) return std::nullopt;
    const auto index = static_cast<std::size_t>(*modbusType);
    if (index >= _functionLookup.size()) return std::nullopt;
    return AddMethod(_builder.get(), _functionLookup[index]);
}

std::optional<ModbusEncoderWrapper::AddMethod> ModbusEncoderWrapper::getAddMethod(
    std::string_view modbusType) const {
    return getAddMethod(modbusTypeFromText(modbusType));
}

std::vector<std::uint16_t> ModbusEncoderWrapper::toRegisters() const {
    return _builder->toRegisters();
}

void ModbusEncoderWrapper::reset() {
    _builder->reset();
}

}  // namespace utils
