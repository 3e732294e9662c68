// Payload coding against golden vectors made with pymodbus's payload builder and decoder, for
// every data type in the four byte/word orders, through the data-type wrappers.

#include "TestData.hpp"
#include "utils/modbus/ModbusDecoderWrapper.hpp"
#include "utils/modbus/ModbusEncoderWrapper.hpp"
#include "utils/modbus/master/PayloadBuilder.hpp"
#include "utils/modbus/master/PayloadDecoder.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>

namespace utils {
namespace {

using testing::loadModbusTestData;

// Runs values through ModbusEncoderWrapper and PayloadBuilder into 16-bit registers, and registers
// back through PayloadDecoder and ModbusDecoderWrapper. The first two tests take cases from a JSON
// file and use the helpers here to turn its text into byte orders, bytes and comparable results.
// Decoding starts from the file's registers, not from what the encoder just made, so each
// direction is judged alone. The later tests use fixed values for limits, failed calls and lookup
// by type. Builders and decoders keep a position, so the order of calls on one object matters.
Endian order(const RegisterValue& text) {
    return text.get<std::string>() == "big" ? Endian::Big : Endian::Little;
}

// Takes two digits per byte, "4142" giving 0x41 and 0x42. Comparing i + 1 with the size keeps
// empty text from underflowing and drops an odd last digit.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The value to append: byte strings come as {"hex": ...}.
RegisterValue valueOf(const RegisterValue& v) {
    if (v.is_object()) return RegisterValue::binary(fromHex(v["hex"].get<std::string>()));
    return v;
}

// Reads one item as the vectors did: strings with their byte count, bits one byte per call.
RegisterValue readItem(const ModbusDecoderWrapper& decoder, const std::string& type,
                       const RegisterValue& value) {
    const auto method = decoder.getDecodeMethod(type);
    if (!method) throw std::logic_error("no read for " + type);
    // Only these types need a length from outside, since the registers don't store one. It comes
    // from the original value, in bytes and not in characters.
    if (type == "string" || type == "bytes") {
        const std::size_t size = value.is_string()
                                     ? value.get<std::string>().size()
                                     : fromHex(value["hex"].get<std::string>()).size();
        const RegisterValue bytes = (*method)(size);
        std::string hex;
        for (auto b : bytes.get_binary()) hex += fmt::format("{:02x}", b);
        // JSON text has no binary type, so the bytes are compared as {"hex": "4142"}. Digits are
        // lower case and padded to two, and the expected text must be too.
        return RegisterValue{{"hex", hex}};
    }
    if (type == "bits") {
        RegisterValue groups = RegisterValue::array();
        // Rounds the number of bits up to whole bytes: 8 bits take one read, 9 take two, none
        // takes none.
        for (std::size_t i = 0; i < (value.size() + 7) / 8; ++i) groups.push_back((*method)());
        return groups;
    }
    return (*method)();
}

void expectSameValue(const RegisterValue& expected, const RegisterValue& actual,
                     const std::string& what) {
    // The kind is checked before the value because JSON numbers compare by value: a decoded
    // integer 1 would otherwise pass for 1.0. ASSERT_TRUE leaves only this helper, so the caller
    // goes on with its next case.
    if (expected.is_number_float()) {
        ASSERT_TRUE(actual.is_number_float()) << what << ": " << actual.dump();
        EXPECT_EQ(expected.get<double>(), actual.get<double>()) << what;
    } else {
        EXPECT_EQ(expected, actual) << what;
    }
}

TEST(ModbusPayloadCoding, SingleValuesMatchPymodbusInAllOrders) {
    const auto data = loadModbusTestData("payload_vectors.json");
    // Without a minimum, an empty case list would let the loop below pass without checking
    // anything.
    ASSERT_GT(data["cases"].size(), 150u);
    for (const auto& c : data["cases"]) {
        const std::string type = c["type"];
        const std::string what = c.dump();
        auto builder =
            std::make_shared<PayloadBuilder>(order(c["byteOrder"]), order(c["wordOrder"]));
        ModbusEncoderWrapper encoder(builder);
        (*encoder.getAddMethod(type))(valueOf(c["value"]));
        EXPECT_EQ(c["registers"].get<std::vector<std::uint16_t>>(), encoder.toRegisters()) << what;

        const auto registers = c["registers"].get<std::vector<std::uint16_t>>();
        ModbusDecoderWrapper decoder(std::make_shared<PayloadDecoder>(PayloadDecoder::fromRegisters(
            registers, order(c["byteOrder"]), order(c["wordOrder"]))));
        // The file keeps "decoded" apart from "value" because coding can change a value: 0.1 held
        // in 32 bits reads back as 0.10000000149011612.
        expectSameValue(c["decoded"], readItem(decoder, type, c["value"]), what);
    }
}

TEST(ModbusPayloadCoding, SequencesKeepTheirAlignment) {
    const auto data = loadModbusTestData("payload_vectors.json");
    for (const auto& s : data["sequences"]) {
        const std::string what = s.dump();
        auto builder =
            std::make_shared<PayloadBuilder>(order(s["byteOrder"]), order(s["wordOrder"]));
        // One builder takes all items of a sequence, so an item with an odd number of bytes shifts
        // the ones after it.
        ModbusEncoderWrapper encoder(builder);
        for (const auto& item : s["items"]) {
            (*encoder.getAddMethod(item["type"].get<std::string>()))(valueOf(item["value"]));
        }
        const auto registers = s["registers"].get<std::vector<std::uint16_t>>();
        EXPECT_EQ(registers, encoder.toRegisters()) << what;

        ModbusDecoderWrapper decoder(std::make_shared<PayloadDecoder>(PayloadDecoder::fromRegisters(
            registers, order(s["byteOrder"]), order(s["wordOrder"]))));
        // The single decoder moves on with each read, so items must be read in the order they were
        // added.
        for (std::size_t i = 0; i < s["items"].size(); ++i) {
            const auto& item = s["items"][i];
            expectSameValue(s["decoded"][i], readItem(decoder, item["type"], item["value"]), what);
        }
    }
}

TEST(ModbusPayloadCoding, RejectedValueAddsNothing) {
    auto builder = std::make_shared<PayloadBuilder>();
    ModbusEncoderWrapper encoder(builder);
    // The 7 goes in first so that the last check can notice both lost and added bytes.
    encoder.getAddMethod(ModbusTypes::U_INT_16BIT).value()(7);
    struct Case {
        ModbusTypes type;
        RegisterValue value;
    };
    // Most values lie just past a limit: 65536 is 2^16, 32768 is 2^15 and the last is 2^64 - 1,
    // above the signed 64-bit maximum. The others have the wrong kind, such as 1.5 for an integer.
    const std::vector<Case> rejected = {
        {ModbusTypes::U_INT_16BIT, 65536},
        {ModbusTypes::U_INT_8BIT, -1},
        {ModbusTypes::INT_16BIT, 32768},
        {ModbusTypes::INT_32BIT, -2147483649LL},
        {ModbusTypes::U_INT_32BIT, 1.5},
        {ModbusTypes::FLOAT_32BIT, 1e39},
        {ModbusTypes::FLOAT_16BIT, 65520.0},
        {ModbusTypes::STRING, 12},
        {ModbusTypes::BITS, "x"},
        {ModbusTypes::INT_64BIT, 18446744073709551615ULL},
    };
    for (const auto& c : rejected) {
        EXPECT_ANY_THROW(encoder.getAddMethod(c.type).value()(c.value))
            << toText(c.type) << " " << c.value;
    }
    EXPECT_EQ((std::vector<std::uint16_t>{7}), encoder.toRegisters());
}

TEST(ModbusPayloadCoding, FloatsBetweenTheLargestAndOverflowRoundDown) {
    PayloadBuilder builder;
    builder.add32bitFloat(3.4028235e38);  // a little above FLT_MAX, rounds to it
    EXPECT_EQ((std::vector<std::uint16_t>{0x7f7f, 0xffff}), builder.toRegisters());
    // The largest half float is 65504 (0x7bff) and the next step would be 65536. 65519 lies below
    // their midpoint 65520 and rounds down; the midpoint itself overflows. A real infinity is
    // still coded.
    EXPECT_EQ(0x7bff, toHalfBits(65519.0));
    EXPECT_THROW(toHalfBits(65520.0), std::overflow_error);
    EXPECT_EQ(0x7c00, toHalfBits(INFINITY));
    EXPECT_TRUE(std::isnan(fromHalfBits(toHalfBits(NAN))));
}

TEST(ModbusPayloadCoding, ReadPastTheEndThrows) {
    const std::vector<std::uint16_t> words = {0x1234};
    auto decoder = PayloadDecoder::fromRegisters(words);
    EXPECT_EQ(0x1234u, decoder.decode16bitUint());
    EXPECT_THROW(decoder.decode8bitUint(), std::out_of_range);
    decoder.reset();
    // One word holds two bytes, so four or three bytes fail even from the start.
    EXPECT_THROW(decoder.decode32bitFloat(), std::out_of_range);
    EXPECT_THROW(decoder.decodeString(3), std::out_of_range);
}

TEST(ModbusPayloadCoding, WrappersShareTheStringOperationAndFindByText) {
    auto builder = std::make_shared<PayloadBuilder>();
    ModbusEncoderWrapper encoder(builder);
    EXPECT_EQ(encoder.getAddMethod(ModbusTypes::STRING), encoder.getAddMethod(ModbusTypes::BYTES));
    EXPECT_EQ(encoder.getAddMethod("uint_16bit"), encoder.getAddMethod(ModbusTypes::U_INT_16BIT));
    EXPECT_NE(encoder.getAddMethod("uint_16bit"), encoder.getAddMethod(ModbusTypes::INT_16BIT));
    EXPECT_FALSE(encoder.getAddMethod(std::nullopt));
    EXPECT_FALSE(encoder.getAddMethod("uint16"));
    // Looking up an operation must not write; only calling it does.
    EXPECT_TRUE(builder->bytes().empty());

    encoder.getAddMethod(ModbusTypes::STRING).value()("ABC");
    // Three bytes fill one and a half registers, and a zero byte completes the second.
    EXPECT_EQ((std::vector<std::uint16_t>{0x4142, 0x4300}), encoder.toRegisters());
    encoder.reset();
    EXPECT_TRUE(encoder.toRegisters().empty());

    const std::vector<std::uint16_t> words = {0x4142};
    ModbusDecoderWrapper decoder(
        std::make_shared<PayloadDecoder>(PayloadDecoder::fromRegisters(words)));
    EXPECT_EQ(decoder.getDecodeMethod(ModbusTypes::STRING),
              decoder.getDecodeMethod(ModbusTypes::BYTES));
    EXPECT_EQ(decoder.getDecodeMethod("float_32bit"),
              decoder.getDecodeMethod(ModbusTypes::FLOAT_32BIT));
    EXPECT_FALSE(decoder.getDecodeMethod(std::nullopt));
    EXPECT_FALSE(decoder.getDecodeMethod("text"));
    // Default string read: one byte.
    EXPECT_EQ(RegisterValue::binary({0x41}), decoder.getDecodeMethod(ModbusTypes::BYTES).value()());
    // A size is refused for a fixed-width type even when it fits. One byte is still unread here,
    // so running out of data is not the cause.
    EXPECT_THROW(decoder.getDecodeMethod(ModbusTypes::U_INT_8BIT).value()(1),
                 std::invalid_argument);
}

}  // namespace
}  // namespace utils
