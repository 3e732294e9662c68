// Register types, ranges, the register-map base, the register record and the hub index.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/data/Pentrik.hpp"
#include "utils/modbus/data/RegisterType.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

// A plain function used as format specifier. It takes a double, so numbers of any kind fit and
// texts do not.
double twice(double x) {
    return 2 * x;
}

// The fields follow each other without a gap: address 10 takes one 16-bit register (2 bytes),
// address 11 two (4 bytes) and address 13 two more. Together they fill addresses 10 to 14.
struct SmallMap : Ferrandel {
    UTILS_MODBUS_FIELD(energy1, .address = 10, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(energy2, .address = 11, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4, .formatSpecifier = &twice);
    UTILS_MODBUS_FIELD(name, .address = 13, .dataType = ModbusTypes::STRING, .lengthInBytes = 4);
};

class SmallHub : public Glasket {
  public:
    explicit SmallHub(int slaveId = 0) : Glasket(slaveId) {
        // The first range, five elements from 10, covers the whole map; the second, at 30, covers
        // no field.
        ranges_ = {std::make_shared<Pentrik>(Pentrik{.startAddress = 10, .elements = 5}),
                   std::make_shared<Pentrik>(Pentrik{.startAddress = 30, .elements = 1})};
        map = std::make_shared<SmallMap>();
        // The map has to be in place before _createIndex(), which builds the index from it. The
        // member map points to the same object, so the tests can compare registers by pointer.
        _registersData = map;
        _createIndex();
    }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }
    // Lets a test build the index a second time on the same map.
    void indexAgain() { _createIndex(); }

    std::shared_ptr<SmallMap> map;

  private:
    std::vector<PentrikPtr> ranges_;
};

// Builds the index without setting _registersData, the case in which there is nothing to index.
class HubWithoutMap : public Glasket {
  public:
    HubWithoutMap() { _createIndex(); }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }

  private:
    std::vector<PentrikPtr> ranges_;
};

TEST(ModbusVocabulary, RegisterTypeTexts) {
    EXPECT_EQ("InputRegister", toText(RegisterType::INPUT_REGISTER));
    EXPECT_EQ("HoldingRegister", toText(RegisterType::HOLDING_REGISTER));
}

TEST(ModbusVocabulary, ModbusTypeTextsRoundTrip) {
    // Relies on the enum values running from 0 to MODBUS_TYPE_COUNT - 1 without a gap. A type
    // added without a text of its own would fail here.
    for (int i = 0; i < MODBUS_TYPE_COUNT; ++i) {
        const auto type = static_cast<ModbusTypes>(i);
        EXPECT_EQ(type, modbusTypeFromText(toText(type)));
    }
    EXPECT_EQ("uint_16bit", toText(ModbusTypes::U_INT_16BIT));
    EXPECT_EQ("bytes", toText(ModbusTypes::BYTES));
    // The lookup respects case: the same letters in lower case are a known text, these are not,
    // and the result is empty.
    EXPECT_FALSE(modbusTypeFromText("UINT_16BIT"));
}

TEST(ModbusVocabulary, PentrikDefaultsAndTextForm) {
    Pentrik p{.startAddress = 4119, .elements = 74};
    EXPECT_EQ(0, p.slaveId);
    EXPECT_EQ(RegisterType::HOLDING_REGISTER, p.registerType);
    EXPECT_FALSE(p.rawResponse);
    EXPECT_FALSE(p.decodedResponse);
    // The text follows Python's notation: None for the two responses that are not set, and the
    // enum with its name and value.
    EXPECT_EQ(
        "Pentrik(startAddress=4119, elements=74, slaveId=0, "
        "registerType=<RegisterType.HOLDING_REGISTER: "
        "'HoldingRegister'>, rawResponse=None, decodedResponse=None)",
        toText(p));
    p.registerType = RegisterType::INPUT_REGISTER;
    // With both responses set, the words print as unsigned numbers (65535 and not -1), and the
    // decoded values print by address with texts in single quotes.
    p.rawResponse = {{1, 65535}};
    p.decodedResponse = Pentrik::DecodedValues{{4119, 230.1}, {4120, "ab"}};
    EXPECT_EQ(
        "Pentrik(startAddress=4119, elements=74, slaveId=0, "
        "registerType=<RegisterType.INPUT_REGISTER: "
        "'InputRegister'>, rawResponse=[1, 65535], decodedResponse={4119: 230.1, 4120: 'ab'})",
        toText(p));
}

TEST(ModbusVocabulary, MapInstancesOwnTheirRegisters) {
    SmallMap a;
    SmallMap b;
    ASSERT_EQ(3u, a.fields().size());
    for (std::size_t i = 0; i < a.fields().size(); ++i) {
        // The pointers must differ. Registers shared between instances would let one map overwrite
        // the values of another, as the assignment below checks.
        EXPECT_NE(a.fields()[i].modbusRegister, b.fields()[i].modbusRegister);
    }
    a.energy1->value = 5;
    EXPECT_TRUE(b.energy1->value.is_null());

    // fields() keeps the order of declaration, on which the order of the hub index and its ids
    // rests.
    EXPECT_EQ("energy1", a.fields()[0].name);
    EXPECT_EQ("energy2", a.fields()[1].name);
    EXPECT_EQ("name", a.fields()[2].name);
    EXPECT_EQ(a.energy2, a.field("energy2"));
    EXPECT_TRUE(a.hasField("name"));
    // An unknown name throws here, whereas getElement() of the hub returns a null pointer.
    EXPECT_THROW(a.field("energy3"), std::out_of_range);
}

TEST(ModbusVocabulary, FormatSpecifierDefaultKeepsTheValue) {
    ModbusRegister plain{.address = 0, .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2};
    EXPECT_TRUE(plain.formatSpecifier.isDefault());
    // 4294967295 is the largest unsigned 32-bit number. It has to come back as it is, neither
    // negative nor rounded.
    EXPECT_EQ(RegisterValue(4294967295u), plain.formatSpecifier(4294967295u));
    EXPECT_EQ(RegisterValue::array({true, false}),
              plain.formatSpecifier(RegisterValue::array({true, false})));
    EXPECT_TRUE(plain.value.is_null());

    ModbusRegister scaled{.formatSpecifier = &twice};
    // The function is applied to fractions and integers alike: 1.5 gives 3 and 4 gives 8. A text
    // cannot become a double, so it is refused with an exception and not passed through.
    EXPECT_EQ(RegisterValue(3.0), scaled.formatSpecifier(1.5));
    EXPECT_EQ(RegisterValue(8.0), scaled.formatSpecifier(4));
    EXPECT_THROW(scaled.formatSpecifier("x"), std::invalid_argument);
}

TEST(ModbusHubIndex, IdentifiersFollowSlaveAndRegisterType) {
    SmallHub plain;
    EXPECT_EQ("0", plain.slaveIdAsStr());
    SmallHub hub(60);
    EXPECT_EQ("60_HoldingRegister_energy1", hub.getUniqueIdentifier("energy1"));
    EXPECT_EQ("60_InputRegister_energy1",
              hub.getUniqueIdentifier("energy1", RegisterType::INPUT_REGISTER));
    // An id given by the caller takes precedence over the hub's own 60.
    EXPECT_EQ("0_HoldingRegister_energy1",
              hub.getUniqueIdentifier("energy1", RegisterType::HOLDING_REGISTER, "0"));
    EXPECT_EQ("60_HoldingRegister_energy1",
              hub.getUniqueIdentifier("energy1", RegisterType::HOLDING_REGISTER, ""));

    // The two ranges differ in start and length only. The identifier uses slave and register type,
    // so both get the same one, and the slave is the range's 0, not the hub's 60.
    const Pentrik a{.startAddress = 0,
                    .elements = 2,
                    .slaveId = 0,
                    .registerType = RegisterType::INPUT_REGISTER};
    const Pentrik b{.startAddress = 50,
                    .elements = 10,
                    .slaveId = 0,
                    .registerType = RegisterType::INPUT_REGISTER};
    EXPECT_EQ("0_InputRegister", hub.getRangeIdentifier(a));
    EXPECT_EQ(hub.getRangeIdentifier(a), hub.getRangeIdentifier(b));
}

TEST(ModbusHubIndex, IndexHoldsTheMapsOwnRegistersInOrder) {
    SmallHub hub(60);
    const auto registers = hub.getRegisters();
    ASSERT_EQ(3u, registers.size());
    // These compare pointers: the index refers to the map's own registers and holds no copies.
    EXPECT_EQ(hub.map->energy1, registers[0]);
    EXPECT_EQ(hub.map->energy2, registers[1]);
    EXPECT_EQ(hub.map->name, registers[2]);
    // The base ignores register type and slave id.
    EXPECT_EQ(registers, hub.getRegisters(RegisterType::INPUT_REGISTER, "7"));
    EXPECT_EQ((std::vector<std::string>{"60_HoldingRegister_energy1", "60_HoldingRegister_energy2",
                                        "60_HoldingRegister_name"}),
              hub.getIds(RegisterType::INPUT_REGISTER, "7"));

    // A value set through the index is visible in the map, because both lead to the same register.
    hub.getElement("energy2")->value = 1.5;
    EXPECT_EQ(RegisterValue(1.5), hub.map->energy2->value);
    EXPECT_EQ(nullptr, hub.getElement("energy3"));
    // Unlike getRegisters(), this lookup does respect the register type. The field is indexed as
    // 60_HoldingRegister_energy2, so asking for an input register finds nothing.
    EXPECT_EQ(nullptr, hub.getElement("energy2", RegisterType::INPUT_REGISTER));

    // A second build must leave three registers in the same order, not six.
    hub.indexAgain();
    EXPECT_EQ(registers, hub.getRegisters());
}

TEST(ModbusHubIndex, ResetEmptiesEveryValue) {
    SmallHub hub;
    // Every register gets a value first; otherwise the null check below would also pass if the
    // reset did nothing.
    for (const auto& r : hub.getRegisters()) r->value = 1;
    hub.resetRegisters();
    for (const char* name : {"energy1", "energy2", "name"}) {
        // The registers stay in the index after the reset, and only their values become null.
        EXPECT_TRUE(hub.getElement(name)->value.is_null()) << name;
    }
}

TEST(ModbusHubIndex, WithoutMapTheIndexStaysEmpty) {
    HubWithoutMap hub;
    EXPECT_TRUE(hub.getRegisters().empty());
    EXPECT_EQ(nullptr, hub.getElement("energy1"));
}

}  // namespace
}  // namespace utils
