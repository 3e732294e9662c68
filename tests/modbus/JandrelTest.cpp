// The record-to-register coder: validation, encoding with the length rules, decoding and the
// string rules.

#include "ModbusTestSupport.hpp"
#include "utils/modbus/Jandrel.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

using testing::LogCapture;
using Words = Jandrel::Words;

// Addresses 0, 1 and 3 with widths of 1, 2 and 2 registers leave no gap. second starts without a
// value, so validation refuses it until a test sets one.
struct Three : Ferrandel {
    UTILS_MODBUS_FIELD(first, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 1, .value = 1);
    UTILS_MODBUS_FIELD(second, .address = 1, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(third, .address = 3, .dataType = ModbusTypes::INT_32BIT, .lengthInBytes = 2,
                       .value = -2);
};

// spare is a known name with a null pointer for its register, unlike second above, whose register
// exists and only lacks a value.
struct WithEmptyField : Ferrandel {
    UTILS_MODBUS_FIELD(first, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 1, .value = 1);
    const RegisterPtr spare = declareField("spare", nullptr);
};

// Members are built in the order they stand, so logger and record must come before coder, whose
// initialiser reads both. coder works on the same record object, so a test can change its
// registers later.
struct ModbusJandrel : ::testing::Test {
    std::shared_ptr<framework::Logger> logger =
        framework::getLogger(testing::uniqueName("JandrelTest"));
    std::shared_ptr<LogCapture> log = LogCapture::create();
    std::shared_ptr<Three> record = std::make_shared<Three>();
    Jandrel coder{logger, record};

    ModbusJandrel() { log->watch(logger); }
    ~ModbusJandrel() override { log->detach(); }
};

TEST_F(ModbusJandrel, EncodedLengthMustMatch) {
    // Despite its name, lengthInBytes counts 16-bit registers here: 0x1234 fills one, and the
    // length that fits is 1.
    ModbusRegister r{
        .address = 0, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 1, .value = 0x1234};
    EXPECT_EQ((Words{0x1234}), coder.encodeRegister(r, "r"));
    EXPECT_TRUE(log->entries.empty());
    r.lengthInBytes = 2;
    EXPECT_EQ(Words{}, coder.encodeRegister(r, "r"));
    EXPECT_EQ(
        (std::vector<std::string>{
            "Validation encountered r where data length does not match after string encoding"}),
        log->texts());
    // The builder was emptied on that path too.
    r.lengthInBytes = 1;
    EXPECT_EQ((Words{0x1234}), coder.encodeRegister(r, "r"));
}

TEST_F(ModbusJandrel, StringsArePaddedOrCut) {
    ModbusRegister r{
        .address = 0, .dataType = ModbusTypes::STRING, .lengthInBytes = 4, .value = "ABCD"};
    // Two characters share a word, the first in the high byte: A is 0x41 and B is 0x42, which
    // makes 0x4142. ABCD fills 2 of the 4 words.
    EXPECT_EQ((Words{0x4142, 0x4344, 0, 0}), coder.encodeRegister(r, "name"));
    EXPECT_EQ((std::vector<std::string>{
                  "String has not enough registers with 2 needing 4, padding with 0"}),
              log->texts());
    log->clear();
    r.value = "ABCDEFGHIJKL";
    // Twelve characters need 6 words. The first 4 are kept, so the text ends at H, and the loss of
    // IJKL shows only in the log.
    EXPECT_EQ((Words{0x4142, 0x4344, 0x4546, 0x4748}), coder.encodeRegister(r, "name"));
    EXPECT_EQ((std::vector<std::string>{"String too big 6 for 4, cutting off"}), log->texts());
}

TEST_F(ModbusJandrel, ValidationWritesOneLinePerFailedCheck) {
    struct Case {
        ModbusRegister r;
        std::vector<std::string> lines;
    };
    // Each row lists all lines in the order of the checks, since validation goes on after a
    // failure. An unset type yields one line and no complaint about missing functions, while 40
    // counts as set but has no encoder or decoder.
    const std::vector<Case> cases = {
        {{.address = 0, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 1, .value = 1}, {}},
        {{.address = -1, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 1, .value = 1},
         {"Validation encountered x where address is invalid"}},
        {{.address = 0, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 0, .value = 1},
         {"Validation encountered x where data length is invalid"}},
        {{.address = 0, .lengthInBytes = 1, .value = 1},
         {"Validation encountered x where modbus type is not set"}},
        {{.dataType = ModbusTypes::U_INT_16BIT},
         {"Validation encountered x where value is None",
          "Validation encountered x where address is invalid",
          "Validation encountered x where data length is invalid"}},
        {{.address = 0, .dataType = static_cast<ModbusTypes>(40), .lengthInBytes = 1, .value = 1},
         {"Validation encountered x where encoding function does not exist",
          "Validation encountered x where decoding function does not exist"}},
    };
    for (const auto& c : cases) {
        log->clear();
        EXPECT_EQ(c.lines.empty(), coder._validateElement(c.r, "x"));
        EXPECT_EQ(c.lines, log->texts());
    }
}

TEST_F(ModbusJandrel, RecordEncodingSkipsInvalidRegisters) {
    // -2 as a 32-bit two's complement number is 0xfffffffe, hence 0xffff, 0xfffe. The refused
    // second leaves no placeholder, so third follows first directly and a word's position no
    // longer tells its address.
    EXPECT_EQ((Words{1, 0xffff, 0xfffe}), coder.getAddressedEncodedValues());
    EXPECT_EQ((std::vector<std::string>{"Validation encountered second where value is None"}),
              log->texts());
    record->second->value = 0x10002;
    EXPECT_EQ((Words{1, 1, 2, 0xffff, 0xfffe}), coder.getAddressedEncodedValues());
    EXPECT_EQ((Words{1, 2}), coder.encodeRegisterFromDto("second"));
    EXPECT_THROW(coder.encodeRegisterFromDto("fourth"), std::out_of_range);

    auto sparse = std::make_shared<WithEmptyField>();
    Jandrel other(logger, sparse);
    log->clear();
    // Asked for by name, a null register gives an empty result and no log line; encoding the whole
    // record throws on it instead.
    EXPECT_EQ(Words{}, other.encodeRegisterFromDto("spare"));
    EXPECT_TRUE(log->entries.empty());
    EXPECT_THROW(other.getAddressedEncodedValues(), std::invalid_argument);
}

TEST_F(ModbusJandrel, RejectedValueReachesTheCallerAndAddsNothing) {
    ModbusRegister r{
        .address = 0, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 1, .value = 70000};
    // 70000 is above 65535, the largest 16-bit value, and is refused rather than wrapped to 4464.
    EXPECT_THROW(coder.encodeRegister(r, "r"), std::out_of_range);
    r.value = 5;
    EXPECT_EQ((Words{5}), coder.encodeRegister(r, "r"));
}

TEST_F(ModbusJandrel, DecodingKeepsOnlyValidWords) {
    // The input is 64-bit, so numbers that no register can hold can reach the check. Both ends of
    // the valid range, 0 and 65535, are kept, and the words that remain close up.
    const std::vector<std::int64_t> words = {65535, 65536, -1, 0};
    coder.updateDecodingRegisters(words);
    EXPECT_EQ((Words{65535, 0}), coder.registers());
    EXPECT_EQ(
        (std::vector<std::string>{"Update encountered 65536 which is an invalid modbus register",
                                  "Update encountered -1 which is an invalid modbus register"}),
        log->texts());

    ModbusRegister r{
        .address = 0, .dataType = ModbusTypes::INT_32BIT, .lengthInBytes = 2, .value = 0};
    const std::vector<std::int64_t> minusTwo = {0xffff, 0xfffe};
    EXPECT_EQ(RegisterValue(-2), coder.getDecodedElement(r, "r", minusTwo));
    r.value = nullptr;
    log->clear();
    // The same words now give -1 because a null value fails validation. A register can also hold a
    // real -1, so the log line is what tells the two apart.
    EXPECT_EQ(RegisterValue(-1), coder.getDecodedElement(r, "r", minusTwo));
    EXPECT_EQ((std::vector<std::string>{"Validation encountered r where value is None"}),
              log->texts());
    // Too few words: the read past the end reaches the caller.
    r.value = 0;
    const std::vector<std::int64_t> one = {1};
    EXPECT_THROW(coder.getDecodedElement(r, "r", one), std::out_of_range);
}

// Texts as a device's 16-word name register holds them.
TEST_F(ModbusJandrel, StringDecodesItsWholeSpanUpToTheFirstZeroWord) {
    ModbusRegister r{
        .address = 0, .dataType = ModbusTypes::STRING, .lengthInBytes = 16, .value = ""};
    struct Case {
        const char* name;
        std::vector<std::int64_t> words;
        std::string expected;
    };
    // Packs two bytes per word, the first one high. An odd length leaves the last low byte 0:
    // Cabinet A has 9 bytes and makes 5 words, the last 0x4100.
    auto textWords = [](std::string_view text) {
        std::vector<std::int64_t> words;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            // Without the unsigned cast a byte above 0x7f could be negative and would then set the
            // bits of the high byte too.
            const auto low = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            words.push_back(static_cast<unsigned char>(text[i]) << 8 | low);
        }
        return words;
    };
    const std::string full = "Power unit 3 DC charger North 12";  // 32 bytes: no zero word
    auto padded = textWords("DC charger 7");
    padded.resize(16, 0);
    auto odd = textWords("Cabinet A");
    odd.resize(16, 0);
    auto inner = textWords("LEFT");
    inner.push_back(0);
    for (auto w : textWords("RIGHTSIDE")) inner.push_back(w);
    inner.resize(16, 0);
    auto longer = textWords(full);
    for (auto w : textWords("spare words")) longer.push_back(w);
    const std::vector<Case> cases{
        {"every word text", textWords(full), full},
        {"zero-padded", padded, "DC charger 7"},
        {"odd length: NUL in its last word", odd, "Cabinet A"},
        {"a zero word ends the text", inner, "LEFT"},
        {"words beyond the span are not read", longer, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegisterValue(c.expected), coder.getDecodedElement(r, "r", c.words));
        // registers() holds the words as handed in, also those the decoder does not read: 22 in
        // the last case, 16 for the span and 6 beyond it.
        EXPECT_EQ(c.words.size(), coder.registers()->size());
    }
    // A span longer than the words given, without a zero word, reaches the caller.
    const auto shortWords = textWords("ABCDEF");
    EXPECT_THROW(coder.getDecodedElement(r, "r", shortWords), std::out_of_range);
    const std::vector<std::int64_t> broken = {0xff41, 0x4243, 0};
    EXPECT_THROW(coder.getDecodedElement(r, "r", broken), std::invalid_argument);

    // Round trip through the encoding.
    r.value = "Zähler";
    r.lengthInBytes = 6;
    const Words encoded = coder.encodeRegister(r, "r");
    const std::vector<std::int64_t> back(encoded.begin(), encoded.end());
    EXPECT_EQ(RegisterValue("Zähler"), coder.getDecodedElement(r, "r", back));
}

TEST_F(ModbusJandrel, ByteOrdersFollowTheConstructor) {
    // The third argument sets the order of the words, the fourth that of the bytes within a word.
    // With both big, 0x11223344 would be 0x1122, 0x3344.
    Jandrel swapped(logger, record, Endian::Little, Endian::Little);
    ModbusRegister r{.address = 0,
                     .dataType = ModbusTypes::U_INT_32BIT,
                     .lengthInBytes = 2,
                     .value = 0x11223344};
    EXPECT_EQ((Words{0x4433, 0x2211}), swapped.encodeRegister(r, "r"));
    Jandrel wordsOnly(logger, record, Endian::Little, Endian::Big);
    EXPECT_EQ((Words{0x3344, 0x1122}), wordsOnly.encodeRegister(r, "r"));
}

}  // namespace
}  // namespace utils
