// Hubs of the Tw1 cabinet bus: the bus hub's slave index, ranges, relay and fan duty cycles,
// the utility board's and the meters' indexes and temperatures, and decoding through the serial
// client on virtual time.

#include "CabinetBench.hpp"
#include "utils/modbus/devices/Fennoch.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

using framework::Loop;
using testing::FakeLineTarmond;
using testing::runOnLoop;

constexpr auto INPUT = RegisterType::INPUT_REGISTER;
constexpr auto HOLDING = RegisterType::HOLDING_REGISTER;

// The keys are compared as a list, so their order counts: 60, 40, 50 is sorted neither as text nor
// as numbers. Replacing the index by a sorted map would fail here.
TEST(Fennoch, DefaultsToTheCabinetWithThreeSlavesByTextKey) {
    const Fennoch hub;
    EXPECT_EQ("0", hub.slaveIdAsStr());
    std::vector<std::string> keys;
    for (const auto& [key, slave] : hub.slaveIndex()) keys.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"60", "40", "50"}), keys);
    EXPECT_EQ((Fennoch::DutyCycles{100, 100, 100, 100}), hub.calculatePwms());  // unread: hottest
}

TEST(Fennoch, PollsTheSlavesOwnRangesInOrder) {
    const Fennoch hub;
    const auto& ranges = hub.ranges();
    struct Expected {
        int slave;
        RegisterType type;
        int start;
        int elements;
        std::string id;
    };
    // The board is read in two blocks, each meter in a single input block. A meter's 15 input
    // values are float32 and take two words each, hence 30 words from 16384. No holding range
    // exists for 40 and 50, so a poll leaves those registers untouched.
    const std::vector<Expected> expected{{60, INPUT, 0, 28, "60_InputRegister"},
                                         {60, HOLDING, 0, 37, "60_HoldingRegister"},
                                         {40, INPUT, 16384, 30, "40_InputRegister"},
                                         {50, INPUT, 16384, 30, "50_InputRegister"}};
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(expected.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(expected[i].slave, ranges[i]->slaveId);
        EXPECT_EQ(expected[i].type, ranges[i]->registerType);
        EXPECT_EQ(expected[i].start, ranges[i]->startAddress);
        EXPECT_EQ(expected[i].elements, ranges[i]->elements);
        EXPECT_EQ(expected[i].id, hub.getRangeIdentifier(*ranges[i]));
    }
    // The slaves' own records, handed out again unchanged.
    EXPECT_EQ(hub.utility().ranges()[0], ranges[0]);
    EXPECT_EQ(hub.energyMeterRight().ranges()[0], ranges[3]);
    // Same address on both calls: the hub hands out a reference to one stored list, so a caller
    // may keep it as long as the hub lives.
    EXPECT_EQ(&ranges, &hub.ranges());
}

// The comparisons are between pointers, so the hub has to pass on the slaves' own registers. Equal
// copies would not do, since a value decoded into a copy would not show up in the board or meter.
TEST(Fennoch, RelaysToTheSlaveTheIdNames) {
    const Fennoch hub;
    // Without arguments the hub answers for the input registers of slave 60, not for its own id
    // "0".
    const auto utilityInputs = hub.getRegisters();
    ASSERT_EQ(28u, utilityInputs.size());
    EXPECT_EQ(hub.utility().inputRegistersData().firmwareVersionMajor, utilityInputs.front());
    EXPECT_EQ(39u, hub.getRegisters(HOLDING, "60").size());
    EXPECT_EQ(hub.energyMeterLeft().inputRegistersData().voltage,
              hub.getRegisters(INPUT, "40").front());
    EXPECT_EQ(hub.energyMeterRight().inputRegistersData().voltage,
              hub.getRegisters(INPUT, "50").front());
    EXPECT_EQ(28u, hub.getRegisters(HOLDING, "50").size());
    EXPECT_EQ("40_HoldingRegister_passwordLock", hub.getIds(HOLDING, "40").front());
    EXPECT_EQ(hub.utility().inputRegistersData().inclinometerStatus,
              hub.getElement("inclinometerStatus", INPUT, "60"));
    EXPECT_EQ(hub.energyMeterRight().holdingRegistersData().meterSerialNumber,
              hub.getElement("meterSerialNumber", HOLDING, "50"));
    // A name that the slave does not have gives a null pointer, whereas an unknown slave id
    // throws. Callers have to handle both outcomes.
    EXPECT_EQ(nullptr, hub.getElement("noSuchRegister", INPUT, "60"));
    // The register type selects the index to search: "voltage" is an input register of the meter,
    // so the lookup among its holdings finds nothing.
    EXPECT_EQ(nullptr, hub.getElement("voltage", HOLDING, "40"));
}

TEST(Fennoch, AnIdThatIsNoExactKeyThrows) {
    const Fennoch hub;
    // The id is looked up as text and is not parsed. "060" and " 60" would both read as 60 if they
    // were converted to a number, and "6" is a mere prefix; each must miss.
    for (std::string id : {"0", "060", "", "61", "6", " 60"}) {
        SCOPED_TRACE("'" + id + "'");
        EXPECT_THROW(hub.getRegisters(INPUT, id), std::out_of_range);
        EXPECT_THROW(hub.getIds(INPUT, id), std::out_of_range);
        EXPECT_THROW(hub.getElement("inclinometerStatus", INPUT, id), std::out_of_range);
    }
    // Through the base with its own defaults ("0") the hub refuses as well.
    const Glasket& base = hub;
    // C++ takes default arguments from the static type of the expression. The same call on a
    // Fennoch uses slave "60", while through the Glasket reference the base's default id is
    // passed.
    EXPECT_THROW(base.getRegisters(), std::out_of_range);
}

// The registers are filled with 1 first. On registers that are still empty, the null check after
// the reset would pass even if the reset did nothing.
TEST(Fennoch, ResetEmptiesEverySlave) {
    Fennoch hub;
    for (const char* slave : {"60", "40", "50"}) {
        for (auto type : {INPUT, HOLDING})
            for (const auto& r : hub.getRegisters(type, slave)) r->value = 1;
    }
    hub.resetRegisters();
    for (const char* slave : {"60", "40", "50"}) {
        for (auto type : {INPUT, HOLDING})
            for (const auto& r : hub.getRegisters(type, slave))
                EXPECT_TRUE(r->value.is_null()) << slave;
    }
    // The reset concerns values alone: the four polling ranges must survive it, or the next poll
    // would have nothing to read.
    EXPECT_EQ(4u, hub.ranges().size());
}

TEST(Fennoch, DutyCyclesByDeviceType) {
    Fennoch cabinet(domain::DeviceType::TW1_CABINET);
    // The reference is const, yet the values can be set, because the board's data holds its
    // registers by pointer.
    const Brevank& board = cabinet.utility().inputRegistersData();
    board.temperature1->value = 30.0;   // below the curve
    // The curve rises 6 points per degree here, reaching 100 at 50 degrees: 45 is 5 degrees short
    // of that, so 100 - 5 * 6 = 70.
    board.temperature2->value = 45.0;   // half-way up the last segment
    board.temperature3->value = 327.67;  // unplugged: 125 degrees
    board.temperature4->value = nullptr;  // unread: the hottest breakpoint
    EXPECT_EQ((Fennoch::DutyCycles{0, 70, 100, 100}), cabinet.calculatePwms());
    // The same readings as the curve receives them from the hub: the code 327.67 has become 125
    // and the empty register has become nullopt. A change to either conversion breaks this
    // equality.
    EXPECT_EQ(utils::FanCurve::calculateDutyCycle(Fennoch::CABINET_TEMPERATURE_TABLE,
                                                      {30.0, 45.0, 125.0, std::nullopt}),
              *cabinet.calculatePwms());

    // The dispenser's hub asks for no cooling of its own: 60 degrees gives 0, and so do the three
    // unread sensors, which would demand 100 in a cabinet.
    Fennoch dispenser(domain::DeviceType::TW1_DISPENSER);
    dispenser.utility().inputRegistersData().temperature1->value = 60.0;
    EXPECT_EQ((Fennoch::DutyCycles{0, 0, 0, 0}), dispenser.calculatePwms());

    // For another device type there is no result at all. The empty optional is distinct from four
    // zeros, so it has to be tested before it is dereferenced.
    EXPECT_EQ(std::nullopt, Fennoch(domain::DeviceType::KAV410).calculatePwms());
}

// 67 index entries are 28 inputs and 39 holdings. For the registers checked here the position in
// the list equals the register address: inclinometerStatus is entry 24 and input address 24, pwm1
// is entry 21 and holding address 21.
TEST(Ribbard, IndexesInputsThenHoldingsUnderItsSlaveId) {
    const Ribbard board;
    EXPECT_EQ(67u, board.indexSize());
    const auto inputIds = board.getIds(INPUT, "");
    ASSERT_EQ(28u, inputIds.size());
    EXPECT_EQ("60_InputRegister_firmwareVersionMajor", inputIds[0]);
    EXPECT_EQ("60_InputRegister_inclinometerStatus", inputIds[24]);
    const auto holdings = board.getRegisters(HOLDING, "40");  // the id is ignored
    ASSERT_EQ(39u, holdings.size());
    EXPECT_EQ(board.holdingRegistersData().reset, holdings.back());
    std::vector<RegisterType> order;
    for (const auto& [type, index] : board.typeIndex()) order.push_back(type);
    // Walking typeIndex() yields the holding registers before the input registers. Code that
    // depends on the inputs coming first must ask for them by type.
    EXPECT_EQ((std::vector<RegisterType>{HOLDING, INPUT}), order);

    const Ribbard other(61);
    EXPECT_EQ("61_HoldingRegister_pwm1", other.getIds(HOLDING, "").at(21));
    for (const auto& range : other.ranges()) EXPECT_EQ(61, range->slaveId);
    EXPECT_EQ(&other.ranges(), &other.ranges());
}

// A returned list is a new vector of pointers to shared registers. Clearing it leaves the index at
// 28 entries, but writing through one of its pointers changes the register that getElement finds
// by name.
TEST(Ribbard, AListHandedOutIsACopyOfTheIndexNotOfTheRegisters) {
    const Ribbard board;
    auto registers = board.getRegisters(INPUT, "");
    registers.clear();
    EXPECT_EQ(28u, board.getRegisters(INPUT, "").size());
    board.getRegisters(INPUT, "")[24]->value = 3;
    EXPECT_EQ(RegisterValue(3), board.getElement("inclinometerStatus", INPUT)->value);
}

TEST(Ribbard, TemperaturesReplaceOnlyTheBoardsOutOfRangeCodes) {
    struct Case {
        RegisterValue reading;
        RegisterValue expected;
    };
    // The replacement is an exact match on two codes and no clamp. -327.68 and 327.67 are the
    // counts -32768 and 32767 in hundredths; one hundredth further in, -327.67 and 327.66 pass
    // unchanged. So do 150 and -40, although they lie beyond the substitutes 125 and -25. An empty
    // reading stays empty.
    const std::vector<Case> cases{{21.5, 21.5},       {-327.68, -25.0}, {327.67, 125.0},
                                  {-40.0, -40.0},     {-327.67, -327.67}, {327.66, 327.66},
                                  {150.0, 150.0},     {-30.0, -30.0},    {nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading.dump());
        const Ribbard board;
        board.inputRegistersData().temperature3->value = c.reading;
        EXPECT_EQ(c.expected, board.getTemperatures()[2]);
        // The substitution is made in the getter's result. The register keeps the code as read, so
        // a fault on the sensor input can still be told from a real temperature.
        EXPECT_EQ(c.reading, board.inputRegistersData().temperature3->value);
    }
}

// The 43 entries are 15 inputs and 28 holdings. Both meters must share the register layout, so
// that code written for one works for the other with nothing but a different slave id.
TEST(Mabberly, TwoMetersDifferOnlyInTheirSlaveId) {
    const Mabberly left(40);
    const Mabberly right(50);
    EXPECT_EQ(43u, left.indexSize());
    const auto leftIds = left.getIds(INPUT, "");
    const auto rightIds = right.getIds(INPUT, "");
    ASSERT_EQ(15u, leftIds.size());
    EXPECT_EQ("40_InputRegister_voltage", leftIds.front());
    EXPECT_EQ("50_InputRegister_totalChargingGunEnergy", rightIds.back());
    // substr(2) drops the two-digit slave id, leaving the type and the register name, which must
    // agree.
    for (std::size_t i = 0; i < leftIds.size(); ++i)
        EXPECT_EQ(leftIds[i].substr(2), rightIds[i].substr(2));
    EXPECT_EQ("40_HoldingRegister_meterSerialNumber", left.getIds(HOLDING, "").at(25));
    ASSERT_EQ(1u, left.ranges().size());
    EXPECT_EQ(50, right.ranges()[0]->slaveId);
}

// A poll of the whole bus through the serial client: the same two bytes decode signed in a
// temperature and unsigned elsewhere, the meters' floats are formatted, their holding
// registers stay empty.
TEST(Fennoch, APollDecodesEverySlaveThroughTheSerialClient) {
    Loop loop{Loop::Mode::Virtual};
    auto hub = std::make_shared<Fennoch>();
    auto client = std::make_shared<FakeLineTarmond>(loop, hub);
    // 0x8000 is -32768 as a signed word and gives -327.68 degrees, whereas unsigned it is 32768.
    // Three registers get the same bits, to show that the register's definition decides and not
    // the data.
    client->image[{'I', 60, 4}] = 0x8000;   // temperature1
    client->image[{'I', 60, 8}] = 0x8000;   // tacho1
    client->image[{'I', 60, 24}] = 0x8000;  // inclinometerStatus
    client->image[{'I', 60, 27}] = 0x1234;  // serialNumber2, the block's last word
    client->image[{'H', 60, 21}] = 455;     // pwm1
    // The high word comes first: 0x4366 and 0x2000 join to 0x43662000. Swapped words would decode
    // to another number entirely. 230.125 is an exact tie at two decimals and rounds to the even
    // digit, 230.12.
    client->image[{'I', 40, 16384}] = 0x4366;  // voltage 230.125 (float32 0x43662000)
    client->image[{'I', 40, 16385}] = 0x2000;
    // The seventh float of the block, 12 words after 16384. The formatter turns kWh into Wh, so
    // 12.3456 is expected as 12345.6.
    client->image[{'I', 50, 16396}] = 0x4145;  // importActiveEnergy 12.3456 kWh (0x41458794)
    client->image[{'I', 50, 16397}] = 0x8794;
    ASSERT_TRUE(runOnLoop(loop, client->connect()));
    ASSERT_TRUE(runOnLoop(loop, client->getData(hub->ranges())));

    EXPECT_EQ(RegisterValue(-327.68), client->getElementValue("temperature1", INPUT, "60"));
    EXPECT_EQ(RegisterValue(32768.0), client->getElementValue("tacho1", INPUT, "60"));
    EXPECT_EQ(RegisterValue(32768), client->getElementValue("inclinometerStatus", INPUT, "60"));
    EXPECT_EQ(RegisterValue(0x1234), client->getElementValue("serialNumber2", INPUT, "60"));
    EXPECT_EQ(RegisterValue(45.5), client->getElementValue("pwm1", HOLDING, "60"));
    EXPECT_EQ(RegisterValue(230.12), client->getElementValue("voltage", INPUT, "40"));
    EXPECT_EQ(RegisterValue(12345.6),
              client->getElementValue("importActiveEnergy", INPUT, "50"));
    // The index lists 39 holding registers but a poll covers 37 words. This register is not filled
    // by a poll, so its value remains null.
    EXPECT_TRUE(client->getElementValue("resetToFactory", HOLDING, "60").is_null());
    for (const auto& r : hub->getRegisters(HOLDING, "40")) EXPECT_TRUE(r->value.is_null());
    // The temperature getter sees what was decoded, with the code replaced.
    EXPECT_EQ(RegisterValue(-25.0), hub->utility().getTemperatures()[0]);
    // Without a slave id the client falls back on its default, which is no key of this hub.
    EXPECT_THROW(client->getElementValue("inclinometerStatus", INPUT), std::out_of_range);
}

}  // namespace
}  // namespace utils
