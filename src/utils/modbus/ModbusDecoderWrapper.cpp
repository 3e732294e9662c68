#include "utils/modbus/ModbusDecoderWrapper.hpp"

#include "utils/modbus/master/PayloadDecoder.hpp"

#include <stdexcept>

namespace utils {

namespace {

void noCount(const std::optional<std::size_t>& size) {
    if (size) throw std::invalid_argument("this read takes no byte count");
}

RegisterValue readBits(PayloadDecoder& d, std::optional<std::size_t> size) {
    noCount(size);
    RegisterValue bits = RegisterValue::array();
    for (bool bit : d.decodeBits()) bits.push_back(bit);
    return bits;
}

RegisterValue readString(PayloadDecoder& d, std::optional<std::size_t> size) {
    const std::string bytes = d.decodeString(size.value_or(1));
    return RegisterValue::binary(
        RegisterValue::binary_t::container_type(bytes.begin(), bytes.end()));
}

template <auto Read>
RegisterValue read(PayloadDecoder& d, std::optional<std::size_t> size) {
    noCount(size);
    return RegisterValue((d.*Read)());
}

constexpr std::array<ModbusDecoderWrapper::DecodeMethod::Function, MODBUS_TYPE_COUNT> LOOKUP = {
    &readBits,
    &read<&PayloadDecoder::decode8bitUint>,
    &read<&PayloadDecoder::decode16bitUint>,
    &read<&PayloadDecoder::decode32bitUint>,
    &read<&PayloadDecoder::decode64bitUint>,
    &read<&PayloadDecoder::decode8bitInt>,
    &read<&PayloadDecoder::decode16bitInt>,
    &read<&PayloadDecoder::decode32bitInt>,
    &read<&PayloadDecoder::decode64bitInt>,
    &read<&PayloadDecoder::decode16bitFloat>,
    &read<&PayloadDecoder::decode32bitFloat>,
    &read<&PayloadDecoder::decode64bitFloat>,
    &readString,
    &readString,  // BYTES shares the string read
};

}  // namespace

ModbusDecoderWrapper::ModbusDecoderWrapper(std::shared_ptr<PayloadDecoder> decoder)
    : _decoder(std::move(decoder)), _functionLookup(LOOKUP) {}

std::optional<ModbusDecoderWrapper::DecodeMethod> ModbusDecoderWrapper::getDecodeMethod(
    std::optional<ModbusTypes> modbusType) const {
    if (!modbusType) return std::nullopt;
    const auto index = static_cast<std::size_t>(*modbusType);
    if (index >= _functionLookup.size()) return std::nullopt;
    return DecodeMethod(_decoder.get(), _functionLookup[index]);
}

std::optional<ModbusDecoderWrapper::DecodeMethod> ModbusDecoderWrapper::getDecodeMethod(
    std::string_view modbusType) const {
    return getDecodeMethod(modbusTypeFromText(modbusType));
}

}  // namespace utils
