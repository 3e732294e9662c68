// The EDS reader: the status-light board's own data sheet (the names and indexes the driver
// relies on), numbers as CiA 306 writes them, and the malformed files it refuses.

#include "hal/can/EDSObjectDictionary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using hal::EDSObjectDictionary;
namespace type = hal::canopen_type;

TEST(StatusLightEds, NamesTheEntriesOfTheBoardAtTheirIndexesWithWideEnoughTypes) {
    const EDSObjectDictionary od(CHARGER_SOURCE_DIR "/data/StatusLightBoardControl.eds");
    // A null sub means that the object is looked up by a single name, as a variable without
    // sub-objects.
    struct Case {
        const char* object;
        const char* sub;
        std::uint16_t index;
        std::uint8_t subindex;
        std::uint16_t dataType;
    };
    // Strip 0 lies at 0x2101, so strip 9 lies at 0x2101 + 9 = 0x210A, which the last row checks.
    const std::vector<Case> cases{
        {"Manufacturer software version", nullptr, 0x100A, 0, type::VISIBLE_STRING},
        {"Identity object", "Vendor-ID", 0x1018, 1, type::UNSIGNED32},
        {"Identity object", "Product code", 0x1018, 2, type::UNSIGNED32},
        {"Status light configuration", "Number of status lights", 0x2000, 1, type::UNSIGNED8},
        {"Lighting patterns", "Pattern id", 0x2001, 1, type::UNSIGNED8},
        {"Lighting patterns", "Frame 0", 0x2001, 2, type::UNSIGNED32},  // 24-bit colours
        {"Lighting patterns", "Number of frames", 0x2001, 3, type::UNSIGNED8},
        {"Controlling status light 0", "Auto-configuration names", 0x2101, 1, type::VISIBLE_STRING},
        {"Controlling status light 0", "status light state", 0x2101, 2, type::UNSIGNED16},
        {"Controlling status light 9", "status light state", 0x210A, 2, type::UNSIGNED16},
    };
    for (const auto& c : cases) {
        // The null check is needed here because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.object) + (c.sub ? std::string(" / ") + c.sub : ""));
        const auto& v = c.sub ? od.getCOBbyName(c.object, c.sub) : od.getCOBbyName(c.object);
        EXPECT_EQ(v.index, c.index);
        EXPECT_EQ(v.subindex, c.subindex);
        EXPECT_EQ(v.dataType, c.dataType);
    }
    // The low byte of strip n's object is n + 1, for every strip.
    for (int n = 0; n < 10; ++n) {
        const auto& v = od.getCOBbyName("Controlling status light " + std::to_string(n), "Auto-configuration names");
        // Only the low byte is compared: strip 0 gives 0x01 and strip 9 gives 0x0A, which is 10.
        EXPECT_EQ(v.index & 0xFF, n + 1);
        EXPECT_TRUE(v.writable());
    }
    EXPECT_FALSE(od.getCOBbyName("Identity object", "Vendor-ID").writable());
    // Ten strips are numbered 0 to 9, so 10 is the first name that must be missing. getCOBbyName
    // throws instead of returning something empty.
    EXPECT_THROW(od.getCOBbyName("Controlling status light 10", "status light state"), hal::EdsError);
    EXPECT_THROW(od.getCOBbyName("Identity object"), hal::EdsError);  // a record, no variable
    EXPECT_EQ(od.info("DeviceInfo", "productname"), "Status-light board");
}

TEST(EdsNumbers, DecimalHexOctalAndNodeIdExpressions) {
    // A leading 0 means octal, so 010 is 8 and 09 is no number. With node id 5, 0x180 is 384 and
    // gives 389, and 0x600 is 1536 and gives 1541. All 64 bits set read as -1, and adding 5 gives
    // 4. Text that is no number yields nullopt, which keeps it apart from a real 0.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases{
        {"12", 12},          {"0x1A", 26},          {"0X1a", 26},         {"010", 8},  {"0", 0},
        {"-5", -5},          {"$NODEID+0x180", 389}, {"0x600+$NodeId", 1541}, {"", std::nullopt},
        {"abc", std::nullopt}, {"0x", std::nullopt}, {"12x", std::nullopt}, {"09", std::nullopt},
        // Bit patterns of 64 bits, and sums that leave 64 bits, wrap (no overflow).
        {"0xFFFFFFFFFFFFFFFF", -1}, {"-0x8000000000000000", INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF+1", INT64_MIN}, {"0xFFFFFFFFFFFFFFFF+$NODEID", 4},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        // The second argument is the node id that replaces $NODEID, in either case of letters.
        EXPECT_EQ(EDSObjectDictionary::integerValue(text, 5), value);
    }
}

TEST(EdsReader, KeysAndSectionsIgnoreCaseAndCommentsAreSkipped) {
    // The lines end in CR LF; a carriage return left on a value would spoil the comparisons below.
    const auto od = EDSObjectDictionary::fromText(
        "; comment\r\n[2000]\r\nPARAMETERNAME=Rec\r\nobjecttype=9\r\nsubnumber=1\r\n"
        "[2000SUB1]\r\nParameterName=Val\r\nDataType=0x0006\r\nAccessType=RO\r\nDefaultValue=0x10\r\n");
    const auto& v = od.getCOBbyName("Rec", "Val");
    EXPECT_EQ(v.index, 0x2000);
    EXPECT_EQ(v.subindex, 1);
    // The access type is brought to lower case, while the default value stays the text from the
    // file and is not converted to 16.
    EXPECT_EQ(v.accessType, "ro");
    EXPECT_EQ(v.defaultValue, "0x10");
    EXPECT_EQ(v.size(), 2u);
    ASSERT_NE(od.find(0x2000, 1), nullptr);
    // find returns null for an entry that does not exist, unlike the look-up by name, which
    // throws.
    EXPECT_EQ(od.find(0x2000, 2), nullptr);
}

TEST(EdsReader, MalformedFilesAreRefusedNamingTheLine) {
    // Each text is kept short around the fault it is named after. In the mismatch case SubNumber
    // says 2 but one sub-object follows; in the last case object 0x1000 is listed and has no
    // section. Compact sub-objects are refused rather than ignored.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"entry outside a section", "ParameterName=x\n"},
        {"line without =", "[1000]\nParameterName\n"},
        {"unterminated section", "[1000\n"},
        {"object without name", "[1000]\nDataType=7\n"},
        {"variable without data type", "[1000]\nParameterName=x\n"},
        {"bad data type", "[1000]\nParameterName=x\nDataType=seven\n"},
        {"unknown access type", "[1000]\nParameterName=x\nDataType=7\nAccessType=rx\n"},
        {"sub-object without object", "[1000sub1]\nParameterName=x\nDataType=7\n"},
        {"sub-object of a variable", "[1000]\nParameterName=x\nDataType=7\n[1000sub1]\nParameterName=y\nDataType=7\n"},
        {"sub-number mismatch", "[1000]\nParameterName=x\nObjectType=9\nSubNumber=2\n[1000sub0]\nParameterName=y\nDataType=5\n"},
        {"compact sub-objects", "[1000]\nParameterName=x\nObjectType=8\nCompactSubObj=3\n"},
        {"listed object missing", "[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(EDSObjectDictionary::fromText(text, "bad.eds"), hal::EdsError);
    }
    // The table above already proves that this text is refused; this block checks the wording.
    // DataType stands on the third line, hence the 3, and the key is reported in lower case.
    try {
        EDSObjectDictionary::fromText("[1000]\nParameterName=x\nDataType=seven\n", "bad.eds");
    } catch (const hal::EdsError& e) {
        EXPECT_EQ(std::string(e.what()), "bad.eds:3: bad number for datatype: seven");
    }
    EXPECT_THROW(EDSObjectDictionary("/nonexistent/file.eds"), hal::EdsError);
}

TEST(EdsReader, AnAmbiguousNameIsRefusedAtLookUp) {
    // Loading must succeed although two objects share a name. Only the look-up by that name is
    // refused, and the entries stay reachable by index.
    const auto od = EDSObjectDictionary::fromText(
        "[2000]\nParameterName=Same\nDataType=5\n[2001]\nParameterName=Same\nDataType=5\n");
    EXPECT_THROW(od.getCOBbyName("Same"), hal::EdsError);
    EXPECT_NE(od.find(0x2001, 0), nullptr);
}

}  // namespace
