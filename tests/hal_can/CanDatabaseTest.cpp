// The DBC reader against python3-canmatrix's vectors (tests/hal_can/data/make_vectors.py),
// files it must refuse, values it must refuse to encode, and the content masks.

#include "hal/can/CanDatabase.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using hal::CanDatabase;
using hal::CanDatabaseError;
using hal::CanEncodeError;

// Paths are resolved against CHARGER_SOURCE_DIR, so the working directory does not matter. A file
// that cannot be opened gives an empty string here; the JSON parser then throws on it and the test
// fails.
std::string readText(const std::string& relative) {
    std::ifstream in(std::string(CHARGER_SOURCE_DIR) + "/" + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two lowercase digits per byte, high nibble first: 0xFE gives "fe". The result is compared as
// text with the vectors and the literals below, so both case and order matter.
std::string hex(const hal::CanData& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Inverse of hex(): digits 2i and 2i+1 become byte i. The size is halved with integer division, so
// an odd last digit would be dropped; a pair that does not start with a hex digit makes std::stoul
// throw.
hal::CanData fromHex(const std::string& h) {
    hal::CanData d;
    d.resize(h.size() / 2);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    return d;
}

TEST(CanDatabaseVectors, OurCodingMatchesCanmatrix) {
    const auto vectors = nlohmann::json::parse(readText("tests/hal_can/data/vectors.json"));
    // The checks sit inside the loop over the vectors, so an empty or cut-down file would
    // otherwise pass without testing anything.
    ASSERT_GT(vectors.size(), 20u);
    // Several vectors share a DBC file; each file is parsed once and then looked up by its path.
    std::map<std::string, CanDatabase> dbs;
    for (const auto& v : vectors) {
        const std::string file = v["dbc"];
        SCOPED_TRACE(file + " " + std::string(v["message"]) + " " + v["values"].dump());
        if (!dbs.contains(file)) dbs.emplace(file, CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/" + file));
        const auto& db = dbs.at(file);
        const auto& msg = db.messageByName(std::string(v["message"]));
        EXPECT_EQ(msg.frameId, v["frameId"].get<std::uint32_t>());
        EXPECT_EQ(msg.extended, v["extended"].get<bool>());
        // Compares addresses, not contents: both look-ups must lead to the same message object,
        // not to equal copies.
        EXPECT_EQ(&db.messageByFrameId(msg.frameId), &msg);

        // Their bytes decode to their raw and physical values.
        const auto data = fromHex(v["data"]);
        ASSERT_EQ(data.size(), msg.dlc);
        const auto decoded = msg.decode(data);
        for (const auto& [name, text] : v["decoded"].items()) {
            const auto* s = msg.signal(name);
            ASSERT_NE(s, nullptr) << name;
            const double expected = std::stod(text.get<std::string>());
            // Doubles hold every integer only up to 2^53, about 9.007e15. Above that the expected
            // text may already have been rounded by std::stod, so the exact comparison is left to
            // the raw values below.
            if (std::abs(expected) < 9e15) {
                EXPECT_EQ(decoded.at(name), expected) << name;
            }
        }
        // Raw values are compared as integers, which also covers the large ones skipped above. An
        // unsigned value with bit 63 set comes back negative from rawValue, for example 2^64 - 1
        // as -1, hence the cast before comparing.
        for (const auto& [name, raw] : v["raw"].items()) {
            const auto* s = msg.signal(name);
            if (s->isSigned) {
                EXPECT_EQ(s->rawValue(data.bytes()), raw.get<std::int64_t>()) << name;
            } else {
                EXPECT_EQ(static_cast<std::uint64_t>(s->rawValue(data.bytes())), raw.get<std::uint64_t>()) << name;
            }
        }

        // Our encoding of their values gives their bytes.
        hal::SignalMap values;
        // The frame is compared as a whole, so a single value too large for an exact double rules
        // out the encoding check for the whole vector.
        bool exact = true;
        for (const auto& [name, text] : v["values"].items()) {
            const double value = std::stod(text.get<std::string>());
            exact = exact && std::abs(value) < 9e15;
            values.emplace_back(name, value);
        }
        if (exact) {
            EXPECT_EQ(hex(msg.encode(values)), v["data"].get<std::string>());
        }
    }
}

TEST(CanDatabase, ReadsMessagesSignalsAndUnits) {
    const auto db = CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/tests/hal_can/data/reader_cases.dbc");
    ASSERT_EQ(db.messages().size(), 4u);
    const auto& intel = db.messageByName("STD_INTEL");
    EXPECT_EQ(intel.frameId, 291u);
    EXPECT_FALSE(intel.extended);
    EXPECT_EQ(intel.sender, "A");
    ASSERT_EQ(intel.signals.size(), 4u);
    EXPECT_EQ(intel.signals[0].unit, "C");
    EXPECT_EQ(intel.signals[0].factor, 0.5);
    EXPECT_EQ(intel.signals[0].offset, -20.0);
    EXPECT_TRUE(intel.signals[0].isSigned);
    EXPECT_EQ(db.messageByName("STD_MOTOROLA").signals[0].byteOrder, hal::ByteOrder::Motorola);
    // The highest 29-bit identifier. DBC files mark extended ids by setting bit 31; frameId must
    // come out without that mark, which is reported in extended instead.
    EXPECT_EQ(db.messageByName("EXT_MIXED").frameId, 0x1FFFFFFFu);
    EXPECT_TRUE(db.messageByName("EXT_MIXED").extended);
    // messageByName and messageByFrameId throw for an unknown message, while findByFrameId returns
    // null for callers that expect misses.
    EXPECT_THROW(db.messageByName("NOPE"), std::out_of_range);
    EXPECT_THROW(db.messageByFrameId(5), std::out_of_range);
    EXPECT_EQ(db.findByFrameId(5), nullptr);
    // A missing signal is an error where it is asked for.
    const auto decoded = intel.decode(hal::CanData{});
    EXPECT_THROW(decoded.at("NOPE"), std::out_of_range);
    EXPECT_EQ(decoded.at("TEMP"), -20.0);  // all-zero bytes: the offset
}

TEST(CanDatabase, TheChargersDatabaseLoads) {
    const auto db = CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/data/INFY_REG.dbc");
    // Pins the number of messages in the data file; adding or removing one there means changing
    // this number too.
    EXPECT_EQ(db.messages().size(), 24u);
    for (const auto& m : db.messages()) {
        EXPECT_TRUE(m.extended) << m.name;
        // Room for the module address: bits 0..15 free in every base id.
        EXPECT_EQ(m.frameId & 0xFFFFu, 0u) << m.name;
    }
}

TEST(CanDatabase, RefusesMalformedFiles) {
    // The four lines every case starts with. Node A is declared here because the bodies use it as
    // sender and receiver.
    const std::string head = "VERSION \"\"\nNS_ :\nBS_:\nBU_: A\n";
    // Some limits, traced: 4|8 little-endian covers bits 4..11 of a one-byte frame; 0|8 and 7|4
    // share bit 7; Motorola 3|8 takes bits 3..0 of byte 0 and goes on into byte 1; id 2048 is one
    // above the 11-bit maximum 2047.
    const struct {
        const char* name;
        std::string body;
        // A fragment the error text must contain, so that a case cannot pass by being refused for
        // some other reason.
        const char* message;
    } cases[] = {
        {"signal beyond the frame", "BO_ 1 M: 1 A\n SG_ S : 4|8@1+ (1,0) [0|0] \"\" A\n", "outside message"},
        {"overlapping signals", "BO_ 1 M: 2 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n SG_ T : 7|4@1+ (1,0) [0|0] \"\" A\n", "overlaps"},
        {"motorola beyond the frame", "BO_ 1 M: 1 A\n SG_ S : 3|8@0+ (1,0) [0|0] \"\" A\n", "outside message"},
        {"duplicate id", "BO_ 1 M: 1 A\nBO_ 1 N: 1 A\n", "duplicate message id"},
        {"duplicate name", "BO_ 1 M: 1 A\nBO_ 2 M: 1 A\n", "duplicate message name"},
        {"duplicate signal", "BO_ 1 M: 2 A\n SG_ S : 0|4@1+ (1,0) [0|0] \"\" A\n SG_ S : 8|4@1+ (1,0) [0|0] \"\" A\n", "duplicate signal"},
        {"too long", "BO_ 1 M: 9 A\n", "longer than 8"},
        {"standard id too large", "BO_ 2048 M: 1 A\n", "out of range"},
        {"zero factor", "BO_ 1 M: 1 A\n SG_ S : 0|8@1+ (0,0) [0|0] \"\" A\n", "factor 0"},
        {"multiplexed", "BO_ 1 M: 2 A\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" A\n", "multiplexed"},
        {"float signal", "BO_ 1 M: 4 A\n SG_ S : 0|32@1+ (1,0) [0|0] \"\" A\nSIG_VALTYPE_ 1 S : 1;\n", "floating-point"},
        {"missing bracket", "BO_ 1 M: 1 A\n SG_ S : 0|8@1+ (1,0) 0|0] \"\" A\n", "expected '['"},
        {"unterminated string", "BO_ 1 M: 1 A\nCM_ \"oops;\n", "unterminated"},
        {"signal outside message", "SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n", "outside a message"},
        {"garbage", "BO_ 1 M: 1 A\n}\n", "unexpected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A try block instead of EXPECT_THROW, because the text of the exception is examined
            // as well. Reaching the next line means the malformed file was accepted.
            CanDatabase::parse(head + c.body, "x.dbc");
            ADD_FAILURE() << "accepted";
        } catch (const CanDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 finds the text only at the very start, so the message has to
            // begin with the name given to parse, followed by a colon.
            EXPECT_EQ(std::string(e.what()).rfind("x.dbc:", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(CanDatabase::load("/nonexistent/x.dbc"), CanDatabaseError);
}

TEST(CanDatabase, EncodingRefusesWhatCannotBeSent) {
    const auto db = CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/data/INFY_REG.dbc");
    const auto& set = db.messageByName("COMMAND_SET_VOLTAGE_CURRENT");
    const struct {
        const char* name;
        hal::SignalMap values;
    } cases[] = {
        {"nan", {{"OUTPUT_VOLTAGE", std::nan("")}}},
        {"infinity", {{"OUTPUT_CURRENT", INFINITY}}},
        {"above the declared range", {{"OUTPUT_VOLTAGE", 1000.5}}},
        {"below the declared range", {{"OUTPUT_CURRENT", -100.01}}},
        {"negative into unsigned", {{"OUTPUT_VOLTAGE", -1.0}}},
        {"unknown signal", {{"VOLTAGE", 1.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(set.encode(c.values), CanEncodeError);
    }
    // Beyond the bits where no range is declared.
    const auto cases2 = CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/tests/hal_can/data/reader_cases.dbc");
    // An unsigned 64-bit raw value ends at 2^64 - 1, about 1.845e19. The two values lie just below
    // and just above what the bits can hold, and must be refused rather than wrapped.
    EXPECT_THROW(cases2.messageByName("EXT_MIXED").encode({{"ALL64", -1.0}}), CanEncodeError);
    EXPECT_THROW(cases2.messageByName("EXT_MIXED").encode({{"ALL64", 1.9e19}}), CanEncodeError);
    // Signals left out of the map are no error, unlike unknown names, and the frame still has its
    // full eight bytes.
    EXPECT_NO_THROW(set.encode({}));
    EXPECT_EQ(set.encode({}).size(), 8u);
}

TEST(CanDatabase, EncodingRoundsTheDecimalMeaningHalfToEven) {
    // The bare message shows that the header lines are optional for parse. Both signals declare
    // [0|0], and values such as 400.35 must still encode, so that pair counts as no range.
    const std::string text =
        "BO_ 1 M: 8 A\n SG_ T : 0|16@1+ (0.1,0) [0|0] \"\" A\n SG_ U : 16|16@1- (0.5,0) [0|0] \"\" A\n";
    const auto db = CanDatabase::parse(text);
    const auto& m = db.messageByName("M");
    const auto& t = *m.signal("T");
    const auto& u = *m.signal("U");
    const struct {
        // Refers to a signal inside db, which therefore has to outlive the table.
        const hal::CanSignal& s;
        double value;
        std::int64_t raw;
    } cases[] = {
        {t, 400.35, 4004},  // 4003.4999999999995 in binary, 4003.5 in decimal: to even
        {t, 400.25, 4002},  // exactly halfway: to even
        {t, 400.26, 4003},
        {t, 0.04, 0},
        {u, 1.25, 2},       // 2.5 -> 2
        {u, 1.75, 4},       // 3.5 -> 4
        {u, -1.25, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.s.physicalToRaw(c.value), c.raw);
    }
    // The way back is exact too: EXPECT_EQ allows no tolerance, so the result must be the very
    // double that the literal 400.3 gives.
    EXPECT_EQ(t.rawToPhysical(4003), 400.3);
}

TEST(CanDatabase, FilterMaskDropsBitsFinerThanTheUnitsResolution) {
    const auto db = CanDatabase::load(std::string(CHARGER_SOURCE_DIR) + "/data/INFY_REG.dbc");
    // The smallest change that matters, by unit. The mask clears the low bits of a signal as long
    // as their span stays within this resolution.
    const hal::FilterSpecs specs{{"A", 1}, {"V", 1}, {"C", 2}, {"rpm", 50}};
    // 0.001 V per bit, 1 V resolution: the low 9 bits (0.512 V) are ignored.
    const auto vc = hal::getFilterMask(db.messageByName("RESPONSE_VOLTAGE_CURRENT"), specs);
    // Nine is the largest count that fits: 2^9 * 0.001 = 0.512 is within 1, while 2^10 * 0.001 =
    // 1.024 is not. Each 32-bit half thus ends in fe00, with bit 8 being the cleared bit of the fe
    // byte.
    EXPECT_EQ(hex(vc), "fffffe00fffffe00");
    // Status: ambient temperature in 1 C steps loses its lowest bit; every flag counts.
    const auto st = hal::getFilterMask(db.messageByName("RESPONSE_TEMPERATURE_ERROR_INFO"), specs);
    // With 2 C resolution and 1 C per bit, 2^1 * 1 = 2 just fits, so one bit goes and ff becomes
    // fe. The mask has three bytes here and is not padded to eight.
    EXPECT_EQ(hex(st), "feff1f");
    // A unit without resolution keeps every bit.
    const auto fan = hal::getFilterMask(db.messageByName("RESPONSE_TEMPERATURE_FAN_SPEED"), specs);
    EXPECT_EQ(hex(fan), "ffffffffffff");
}

}  // namespace
