/*
 * Translates between typed register fields and 16-bit Modbus words. To encode, a field is
 * validated, its value is added to the builder behind encoder_, the words are taken out and the
 * builder is emptied for the next field. To decode, the received words replace registers_ and
 * decoder_, and one field is then read from them. Both directions share _validateElement(), so a
 * field to be decoded also needs a value that is not null.
 */
#include "utils/modbus/Jandrel.hpp"

#include "framework/logging/LoggerLike.hpp"
#include "utils/modbus/Utf8Text.hpp"
#include "utils/modbus/master/PayloadBuilder.hpp"
#include "utils/modbus/master/PayloadDecoder.hpp"

#include <algorithm>
#include <stdexcept>

namespace utils {

namespace {

std::unique_ptr<ModbusDecoderWrapper> makeDecoder(std::span<const std::uint16_t> words,
                                                  Endian byteOrder, Endian wordOrder) {
    return std::make_unique<ModbusDecoderWrapper>(std::make_shared<PayloadDecoder>(
        PayloadDecoder::fromRegisters(words, byteOrder, wordOrder)));
}

}  // namespace

Jandrel::Jandrel(std::shared_ptr<framework::LoggerLike> logger,
                 std::shared_ptr<Ferrandel> dataFields, Endian wordOrder, Endian byteOrder)
    : logger_(std::move(logger)),
      dataFields_(std::move(dataFields)),
      wordOrder_(wordOrder),
      byteOrder_(byteOrder),
      builder_(std::make_shared<PayloadBuilder>(byteOrder, wordOrder)),
      encoder_(builder_),
      decoder_(makeDecoder({}, byteOrder, wordOrder)) {}

Jandrel::~Jandrel() = default;

// Runs through the checks without stopping at the first failure, so one call logs every problem of
// the field. The type must have both an encoding and a decoding method, whichever direction is
// wanted. The callers dereference dataType and lengthInBytes without a test of their own and rely
// on this result.
bool Jandrel::_validateElement(const ModbusRegister& currentField,
                               std::string_view currentFieldName) {
    bool valid = true;
    if (!currentField.dataType) {
        logger_->debug("Validation encountered %s where modbus type is not set", currentFieldName);
        valid = false;
    } else {
        if (!encoder_.getAddMethod(currentField.dataType)) {
            logger_->debug("Validation encountered %s where encoding function does not exist",
                           currentFieldName);
            valid = false;
        }
        if (!decoder_->getDecodeMethod(currentField.dataType)) {
            logger_->debug("Validation encountered %s where decoding function does not exist",
                           currentFieldName);
            valid = false;
        }
    }
    if (currentField.value.is_null()) {
        logger_->debug("Validation encountered %s where value is None", currentFieldName);
        valid = false;
    }
    // Address 0 is valid; only a missing or negative one fails.
    if (!currentField.address || *currentField.address < 0) {
        logger_->debug("Validation encountered %s where address is invalid", currentFieldName);
        valid = false;
    }
    // Despite its name, lengthInBytes is compared with counts of 16-bit words throughout this
    // code, so 1 means one register.
    if (!currentField.lengthInBytes || *currentField.lengthInBytes < 1) {
        logger_->debug("Validation encountered %s where data length is invalid", currentFieldName);
        valid = false;
    }
    return valid;
}

// Fits the text now in the builder to the field's length: with a length of 5, three words get two
// NULL_REGISTER words appended, and seven words lose their last two.
Jandrel::Words Jandrel::_encodeString(const ModbusRegister& currentField) {
    Words words = encoder_.toRegisters();
    const auto n = static_cast<std::int64_t>(words.size());
    const std::int64_t length = *currentField.lengthInBytes;
    if (n < length) {
        logger_->debug("String has not enough registers with %i needing %i, padding with 0", n,
                       length);
        words.resize(static_cast<std::size_t>(length), NULL_REGISTER);
    } else if (n > length) {
        logger_->debug("String too big %i for %i, cutting off", n, length);
        words.resize(static_cast<std::size_t>(length));
    }
    return words;
}

Jandrel::Words Jandrel::_getEncodedElement(const ModbusRegister& currentField,
                                           std::string_view currentFieldName) {
    // An empty result stands for a rejected field; the log tells why.
    if (!_validateElement(currentField, currentFieldName)) return {};
    const auto add = encoder_.getAddMethod(currentField.dataType);
    (*add)(currentField.value);  // a rejected value adds nothing and reaches the caller
    // Text is padded or cut before the length check below, so it passes; a value of another type
    // has to produce exactly the declared number of words.
    Words words = *currentField.dataType == ModbusTypes::STRING ? _encodeString(currentField)
                                                                : encoder_.toRegisters();
    // Emptied before the length check, so that a field rejected there leaves no words behind for
    // the next one.
    encoder_.reset();
    if (static_cast<std::int64_t>(words.size()) != *currentField.lengthInBytes) {
        logger_->debug(
            "Validation encountered %s where data length does not match after string encoding",
            currentFieldName);
        return {};
    }
    return words;
}

Jandrel::Words Jandrel::getAddressedEncodedValues() {
    Words all;
    for (const auto& field : dataFields_->fields()) {
        if (!field.modbusRegister) {
            throw std::invalid_argument("register map field '" + std::string(field.name) +
                                        "' holds no register");
        }
        // Words are joined in the order of the fields, not by address, and a field that yields
        // none leaves no gap.
        const Words words = _getEncodedElement(*field.modbusRegister, field.name);
        all.insert(all.end(), words.begin(), words.end());
    }
    return all;
}

Jandrel::Words Jandrel::encodeRegisterFromDto(std::string_view name) {
    const auto& modbusRegister = dataFields_->field(name);
    // A field without a register gives an empty result here, whereas getAddressedEncodedValues()
    // throws for it.
    if (!modbusRegister) return {};
    return _getEncodedElement(*modbusRegister, name);
}

Jandrel::Words Jandrel::encodeRegister(const ModbusRegister& field, std::string_view name) {
    return _getEncodedElement(field, name);
}

void Jandrel::updateDecodingRegisters(std::span<const std::int64_t> registers) {
    Words kept;
    kept.reserve(registers.size());
    for (std::int64_t word : registers) {
        // An invalid word is dropped, not replaced, so the words after it move up: 5, -1, 7 is
        // kept as 5, 7.
        if (word > MAX_REGISTER_SIZE || word < 0) {
            logger_->debug("Update encountered %i which is an invalid modbus register", word);
        } else {
            kept.push_back(static_cast<std::uint16_t>(word));
        }
    }
    registers_ = std::move(kept);
    // Built from registers_ because kept has just been moved from. Byte and word order are the
    // ones the encoder uses, so both directions agree.
    decoder_ = makeDecoder(*registers_, byteOrder_, wordOrder_);
}

// Needs registers_ to be filled already, which getDecodedElement() ensures by calling
// updateDecodingRegisters() first.
std::string Jandrel::_decodeString(const ModbusRegister& currentField, std::string_view) {
    // The text spans lengthInBytes words; a zero word ends it early. Without one the whole
    // span is read, and a span longer than the words given reaches the caller as out_of_range.
    const Words& words = *registers_;
    const auto span = static_cast<std::size_t>(*currentField.lengthInBytes);
    // The search stops at the shorter of the field's length and the words received, which keeps
    // the iterator inside the vector.
    const auto window = words.begin() + static_cast<std::ptrdiff_t>(std::min(span, words.size()));
    const auto end = std::find(words.begin(), window, NULL_REGISTER);
    const std::size_t textWords =
        end == window ? span : static_cast<std::size_t>(end - words.begin());
    // The string method takes a byte count, hence two per word: with a length of 4 and the first
    // zero word at index 2, four bytes are read.
    const auto raw = decoder_->getDecodeMethod(ModbusTypes::STRING).value()(2 * textWords);
    std::string bytes(raw.get_binary().begin(), raw.get_binary().end());
    requireUtf8(bytes);
    // An odd-length text fills its last word with a NUL.
    while (!bytes.empty() && bytes.back() == NULL_CHARACTER[0]) bytes.pop_back();
    return bytes;
}

RegisterValue Jandrel::getDecodedElement(const ModbusRegister& currentField,
                                         std::string_view currentFieldName,
                                         std::span<const std::int64_t> registers) {
    // Validation asks the decoder of the previous call, or the empty one made by the constructor,
    // whether the type is known. A rejected field returns -1 and leaves the stored registers as
    // they were.
    if (!_validateElement(currentField, currentFieldName)) return -1;
    updateDecodingRegisters(registers);
    // Strings take their own path because their decoding method needs a size, while the others are
    // called without one.
    if (*currentField.dataType == ModbusTypes::STRING)
        return _decodeString(currentField, currentFieldName);
    return decoder_->getDecodeMethod(currentField.dataType).value()();
}

}  // namespace utils
