#pragma once
// Record-to-register coder: turns a register map into 16-bit words (for the charger's own
// Modbus server) and decodes words back into one register's value. Every register is checked
// first; an invalid one never raises: encoding yields no words, decoding -1, and the reasons
// go to the logger at debug level.
//
// Lengths count 16-bit words here: an encoded register must fill exactly lengthInBytes words (a
// STRING is padded with zero words or cut to that many); a decoded STRING is read from its
// lengthInBytes words and ends at the first zero word.

#include "utils/modbus/ModbusDecoderWrapper.hpp"
#include "utils/modbus/ModbusEncoderWrapper.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/master/Endian.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class LoggerLike;
}

namespace utils {

class PayloadBuilder;

class Jandrel {
  public:
    static constexpr std::uint16_t NULL_REGISTER = 0;
    static constexpr std::string_view NULL_CHARACTER{"\0", 1};
    static constexpr std::int64_t MAX_REGISTER_SIZE = 65535;

    using Words = std::vector<std::uint16_t>;

    Jandrel(std::shared_ptr<framework::LoggerLike> logger, std::shared_ptr<Ferrandel> dataFields,
            Endian wordOrder = Endian::Big, Endian byteOrder = Endian::Big);
    ~Jandrel();

    // The words of every register of the record, in field order, back to back; an invalid
    // register adds none. Throws std::invalid_argument for a field that holds no register.
    Words getAddressedEncodedValues();
    // The words of the field `name` (none for a field without a register); throws
    // std::out_of_range when the record has no such field.
    Words encodeRegisterFromDto(std::string_view name);
    // The words of `field`, which need not belong to the record; `name` labels the log lines.
    Words encodeRegister(const ModbusRegister& field, std::string_view name);

    // Keeps the words within 0..65535 (one log line per dropped word) and decodes from them.
    void updateDecodingRegisters(std::span<const std::int64_t> registers);
    // The value of `currentField` decoded from `registers`, or -1 for an invalid register.
    RegisterValue getDecodedElement(const ModbusRegister& currentField,
                                    std::string_view currentFieldName,
                                    std::span<const std::int64_t> registers);

    // The words the last decoding accepted; none before the first.
    const std::optional<Words>& registers() const { return registers_; }

    bool _validateElement(const ModbusRegister& currentField, std::string_view currentFieldName);
    Words _getEncodedElement(const ModbusRegister& currentField, std::string_view currentFieldName);
    // Entered with the text appended to the builder: its words padded or cut to the length.
    Words _encodeString(const ModbusRegister& currentField);
    std::string _decodeString(const ModbusRegister& currentField,
                              std::string_view currentFieldName);

  private:
    std::shared_ptr<framework::LoggerLike> logger_;
    std::shared_ptr<Ferrandel> dataFields_;
    Endian wordOrder_;
    Endian byteOrder_;
    std::shared_ptr<PayloadBuilder> builder_;
    ModbusEncoderWrapper encoder_;
    std::unique_ptr<ModbusDecoderWrapper> decoder_;
    std::optional<Words> registers_;
};

}  // namespace utils
