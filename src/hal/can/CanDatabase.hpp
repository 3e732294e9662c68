#pragma once
// A CAN frame database read from a DBC file: messages with their frame ids and signals, and
// the coding between data bytes and physical values (raw * factor + offset).
//
//   auto db = CanDatabase::parse(text, "INFY_REG.dbc");
//   const auto& msg = db.messageByName("COMMAND_SET_VOLTAGE_CURRENT");
//   CanData bytes = msg.encode({{"OUTPUT_VOLTAGE", 400.0}, {"OUTPUT_CURRENT", 12.5}});
//   auto values = db.messageByFrameId(id).decode(frame.data);
//   double v = values.at("OUTPUT_VOLTAGE");
//
// Supported: classic frames (up to 8 bytes), standard and extended ids (bit 31 of the DBC id),
// Intel and Motorola byte order, signed and unsigned integer signals up to 64 bits, factor and
// offset, declared ranges. Refused with CanDatabaseError (file and line named): malformed
// statements, duplicate message ids or names, duplicate signal names, signals outside their
// frame or overlapping, multiplexed and floating-point signals, a zero factor.
//
// Scaling is decimal-friendly: where 1/factor is a whole number the value is raw / (1/factor),
// and an encoded value is the nearest raw value to the decimal meaning of the input (half to
// even), so 400.35 with factor 0.1 gives 4004 like the decimal arithmetic of other DBC tools.

#include "hal/can/CANFrameData.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hal {

class CanDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be encoded (unknown signal, not finite, out of range).
class CanEncodeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class ByteOrder { Intel, Motorola };

struct CanSignal {
    std::string name;
    unsigned startBit = 0;
    unsigned length = 0;
    ByteOrder byteOrder = ByteOrder::Intel;
    bool isSigned = false;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    std::string unit;

    // The raw (integer) value in `data`; bytes beyond the data read as zero.
    std::int64_t rawValue(std::span<const std::uint8_t> data) const;
    double rawToPhysical(std::int64_t raw) const;
    // Throws CanEncodeError for a value that is not finite or out of range.
    std::int64_t physicalToRaw(double value) const;
    void writeRaw(std::int64_t raw, std::span<std::uint8_t> data) const;
    // Bit positions (0..63, byte * 8 + bit) that the signal occupies, as a mask.
    std::uint64_t occupiedBits() const;
    // Bit position of signal bit `i` (0 = least significant).
    unsigned bitPosition(unsigned i) const;

    double inverseFactor = 0.0;  // 1/factor when it is a whole number, else 0
    // Precomputed extraction: raw = (frame as a 64-bit word >> shift) & mask, the word read
    // little-endian for Intel and big-endian for Motorola signals.
    unsigned shift = 0;
    std::uint64_t mask = 0;
};

using SignalMap = std::vector<std::pair<std::string, double>>;

class CanMessage;

// Physical values of every signal of one decoded frame, in the message's signal order.
class DecodedSignals {
public:
    static constexpr std::size_t MAX_SIGNALS = 64;
    const CanMessage& message() const { return *message_; }
    std::size_t size() const { return count_; }
    double operator[](std::size_t i) const { return values_[i]; }
    // The value of a signal; std::out_of_range when the message has none of that name.
    double at(std::string_view name) const;
    bool contains(std::string_view name) const;

private:
    friend class CanMessage;
    const CanMessage* message_ = nullptr;
    std::size_t count_ = 0;
    std::array<double, MAX_SIGNALS> values_{};
};

class CanMessage {
public:
    std::uint32_t frameId = 0;  // without the extended flag
    bool extended = false;
    std::string name;
    unsigned dlc = 0;
    std::string sender;
    std::vector<CanSignal> signals;

    const CanSignal* signal(std::string_view signalName) const;
    std::ptrdiff_t signalIndex(std::string_view signalName) const;  // -1 when absent
    // Data bytes (dlc long) holding `values`; signals not named are raw 0. Throws
    // CanEncodeError for an unknown signal name or a value that cannot be encoded.
    CanData encode(const SignalMap& values) const;
    // Every signal's physical value. Bytes beyond `data` read as zero.
    DecodedSignals decode(std::span<const std::uint8_t> data) const;
    DecodedSignals decode(const CanData& data) const { return decode(data.bytes()); }
};

class CanDatabase {
public:
    // Throws CanDatabaseError.
    static CanDatabase parse(std::string_view text, std::string_view sourceName = "<dbc>");
    static CanDatabase load(const std::filesystem::path& path);

    const std::vector<CanMessage>& messages() const { return messages_; }
    // Throw std::out_of_range when absent.
    const CanMessage& messageByName(std::string_view name) const;
    const CanMessage& messageByFrameId(std::uint32_t frameId) const;
    const CanMessage* findByName(std::string_view name) const;
    const CanMessage* findByFrameId(std::uint32_t frameId) const;

private:
    std::vector<CanMessage> messages_;
    std::unordered_map<std::uint32_t, std::size_t> byId_;
    std::unordered_map<std::string, std::size_t> byName_;
};

// Unit name to the smallest change of a value that counts, for content filters.
using FilterSpecs = std::vector<std::pair<std::string, double>>;

// The content mask for a listener of `message`: every signal's bits, except the low bits of a
// signal whose unit has a resolution in `specs` (the bits worth less than that resolution),
// so a frame reaches the listener only when some value moved by about that much.
CanData getFilterMask(const CanMessage& message, const FilterSpecs& specs);

}  // namespace hal
