// The meter hubs and the server read-back hub: their ranges against their maps, their indexes,
// and the per-phase getters' value rule.

#include "MeterGetters.hpp"
#include "ModbusTestSupport.hpp"
#include "RegisterMapLayout.hpp"
#include "energymetering/meters/Hollin.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "utils/modbus/Jandrel.hpp"
#include "utils/modbus/client/Garvest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace energymetering {
namespace {

using utils::Glasket;
using utils::Pentrik;
using utils::RegisterType;
using utils::RegisterValue;
using testing::GETTERS;

// Runs the meter hubs and the server read-back hub through table-driven tests. A table row builds
// a fresh hub, and a test compares its ranges, index or getter results with the row's expected
// data. The registers are the shared state: a hub hands out pointers to them, so a value stored
// through `getElement` or by a client's poll is what the getters and the map see afterwards. The
// read-back test goes the whole way round, from the server's map through its coder, a scripted
// client and a poll into a second map.
struct HubCase {
    const char* name;
    std::function<std::shared_ptr<Glasket>(int slaveId)> make;
    // Downcasts to the class that the same row's `make` builds. The static_cast has no run-time
    // check, so a row that pairs one class's `make` with another's map is undefined behaviour
    // rather than a failed test.
    std::function<const utils::Ferrandel&(const Glasket&)> map;
    std::vector<std::pair<int, int>> ranges;  // start address, registers
};

// Eleven adjoining blocks of 100 registers: k = 0 gives 0..99 and k = 10 gives 1000..1099, so 1100
// registers in total. The read-back test expects the same number of words and one request per
// block.
std::vector<std::pair<int, int>> serverBlocks() {
    std::vector<std::pair<int, int>> blocks;
    for (int k = 0; k <= 10; ++k) blocks.emplace_back(100 * k, 100);
    return blocks;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<HubCase>& hubCases() {
    static const std::vector<HubCase> cases = {
        {"Selvane", [](int id) { return std::make_shared<Selvane>(id); },
         [](const Glasket& h) -> const utils::Ferrandel& {
             return static_cast<const Selvane&>(h).registersData();
         },
         {{4119, 74}, {4193, 74}, {4267, 38}}},
        {"Pirrow", [](int id) { return std::make_shared<Pirrow>(id); },
         [](const Glasket& h) -> const utils::Ferrandel& {
             return static_cast<const Pirrow&>(h).registersData();
         },
         {{0x4000, 43}, {0x5000, 16}, {0x6000, 24}, {0x7000, 48}}},
        {"Hollin", [](int id) { return std::make_shared<Hollin>(id); },
         [](const Glasket& h) -> const utils::Ferrandel& {
             return static_cast<const Hollin&>(h).registersData();
         },
         serverBlocks()},
    };
    return cases;
}

// Adjoining ranges must meet without overlap. Selvane's do: 4119 + 74 = 4193 and 4193 + 74 = 4267,
// where the last 38 registers start. Pirrow's four blocks lie apart, so each has to match its own
// part of the map.
TEST(MeterHubs, RangesAreFixedHoldingRangesOfUnitZeroCoveringTheMapExactly) {
    for (const auto& c : hubCases()) {
        SCOPED_TRACE(c.name);
        // The hub's own slave id never reaches its ranges.
        const auto hub = c.make(7);
        const auto& ranges = hub->ranges();
        // Stops the test on a different count, because the loop below indexes both lists with one
        // `i`.
        ASSERT_EQ(c.ranges.size(), ranges.size());
        std::vector<Pentrik> plain;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(c.ranges[i].first, ranges[i]->startAddress) << i;
            EXPECT_EQ(c.ranges[i].second, ranges[i]->elements) << i;
            EXPECT_EQ(0, ranges[i]->slaveId) << i;
            EXPECT_EQ(RegisterType::HOLDING_REGISTER, ranges[i]->registerType) << i;
            EXPECT_FALSE(ranges[i]->rawResponse);
            EXPECT_FALSE(ranges[i]->decodedResponse);
            // The coverage check takes ranges by value, so the pointed-to ranges are copied here.
            plain.push_back(*ranges[i]);
        }
        // The same objects every time: what a client stores on a range stays on the hub's.
        const auto again = hub->ranges();
        // Compares the pointers, not the contents: an equal but newly made range would fail.
        for (std::size_t i = 0; i < ranges.size(); ++i) EXPECT_EQ(ranges[i], again[i]);
        utils::testing::expectRangesCoveredExactly(c.map(*hub), plain);
    }
}

// `getIds()`, `getRegisters()` and the map's fields must run in the same order, since one index
// `i` walks all three. Two slave ids show that the key follows the constructor argument: slave 3
// gives "3_HoldingRegister_" and then the field name.
TEST(MeterHubs, IndexHoldsEveryFieldOfTheHubsOwnMapUnderItsSlaveId) {
    for (const auto& c : hubCases()) {
        for (int slaveId : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " slave " + std::to_string(slaveId));
            const auto hub = c.make(slaveId);
            const auto& map = c.map(*hub);
            const auto ids = hub->getIds();
            const auto registers = hub->getRegisters();
            ASSERT_EQ(map.fields().size(), ids.size());
            ASSERT_EQ(map.fields().size(), registers.size());
            const std::string prefix = std::to_string(slaveId) + "_HoldingRegister_";
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const auto& field = map.fields()[i];
                EXPECT_EQ(prefix + std::string(field.name), ids[i]);
                EXPECT_EQ(field.modbusRegister, registers[i]) << field.name;
                // The lookup takes the bare field name, without the slave prefix, and must give
                // the very register object the map holds, so a write through either is seen by
                // both.
                EXPECT_EQ(field.modbusRegister, hub->getElement(field.name)) << field.name;
                EXPECT_TRUE(registers[i]->value.is_null()) << field.name;
            }
        }
    }
    // Two hubs share no register.
    Pirrow a;
    Pirrow b;
    // With registers shared between instances, this 16.0 would turn up in `b`, whose register has
    // to stay empty.
    a.getElement("currentL1")->value = 16.0;
    EXPECT_TRUE(b.getElement("currentL1")->value.is_null());
}

// A polling client over the scripted library client, for the read-back of coded words.
class ReadBackClient : public utils::Garvest {
  public:
    ReadBackClient(framework::Loop& loop, std::shared_ptr<Glasket> hub)
        : Garvest(loop, std::move(hub)), name_(utils::testing::uniqueName("ReadBack")) {
        auto fake = std::make_unique<utils::testing::FakeModbusClient>(loop);
        // The raw pointer is taken before the move, which leaves `fake` null. `_client` owns the
        // object from then on, so `fake_` is valid as long as `_client` keeps it.
        fake_ = fake.get();
        _client = std::move(fake);
        _eventLogger = framework::getLogger(name_ + "-events");
        _dataLogger = framework::getLogger(name_ + "-data");
        _dataLogger->setHeader("Date;Time;RngTime;");
    }
    // This override and `write` pass straight on to the base class's helpers, so a poll runs the
    // real client code down to the scripted library client.
    boost::asio::awaitable<std::optional<utils::ReadRegistersResponse>> fetch(
        int registerAddress, int elements, int slaveId, RegisterType registerType) override {
        return _readRegisters(registerAddress, elements, slaveId, registerType);
    }
    boost::asio::awaitable<std::optional<utils::WriteMultipleRegistersResponse>> write(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId) override {
        return _writeRegisters(registerAddress, std::move(values), slaveId);
    }
    utils::testing::FakeModbusClient& fake() { return *fake_; }

  protected:
    std::string _getHost() const override { return "fake:1"; }
    std::string _getDeviceName() const override { return name_; }

  private:
    std::string name_;
    utils::testing::FakeModbusClient* fake_;
};

// Values must be set before the coder is asked for its words, and the image must be filled before
// the poll. A width that differed between the two maps would shift every later field, so the
// comparison at the end would fail from there on.
TEST(MeterHubs, ServerMapCodedByTheServersCoderReadsBackThroughHollin) {
    // The words the server's coder makes of its map, placed from register 0 on, are what the
    // read-back hub decodes field by field: same widths, no gap, nothing dropped.
    auto served = std::make_shared<utils::ModbusServerRegisterData>();
    int i = 0;
    for (const auto& field : served->fields()) {
        auto& r = *field.modbusRegister;
        // Values vary with `i` so that swapped fields show, and each type gets a telling one.
        // 3000000000 exceeds the signed 32-bit range, 2^40 needs more than two words, and the
        // floats are multiples of a half or a quarter, which binary holds exactly, so they can be
        // compared with ==. For i = 7 the 32-bit float is -3.5.
        switch (*r.dataType) {
            case utils::ModbusTypes::U_INT_16BIT: r.value = 1 + i % 9; break;
            case utils::ModbusTypes::U_INT_32BIT: r.value = 3000000000u + i; break;
            case utils::ModbusTypes::U_INT_64BIT: r.value = (std::uint64_t{1} << 40) + i; break;
            case utils::ModbusTypes::FLOAT_32BIT: r.value = (i % 5 == 2 ? -0.5 : 0.5) * i; break;
            case utils::ModbusTypes::FLOAT_64BIT: r.value = 1234567.25 + i; break;
            // FAIL() returns from the test, so a map with a new type stops here until it is given
            // a value above.
            default: FAIL() << field.name << " has a type the layout does not use";
        }
        ++i;
    }
    auto logger = framework::getLogger(utils::testing::uniqueName("ServerCoder"));
    utils::Jandrel coder(logger, served);
    const auto words = coder.getAddressedEncodedValues();
    ASSERT_EQ(1100u, words.size());

    framework::Loop loop{framework::Loop::Mode::Virtual};
    auto hub = std::make_shared<Hollin>();
    auto client = std::make_shared<ReadBackClient>(loop, hub);
    client->fake().linkUp = true;
    // The index is the register address, as the coder's words start at register 0.
    for (std::size_t a = 0; a < words.size(); ++a)
        client->fake().image[static_cast<int>(a)] = words[a];
    ASSERT_TRUE(utils::testing::runOnLoop(loop, client->getData(hub->ranges())));
    ASSERT_EQ(11u, client->fake().requests.size());
    for (std::size_t k = 0; k < 11; ++k) {
        const auto& request = client->fake().requests[k];
        EXPECT_EQ('H', request.kind);
        EXPECT_EQ(static_cast<int>(100 * k), request.address);
        EXPECT_EQ(100, request.count);
        EXPECT_EQ(0, request.slave);
    }
    const auto& read = hub->registersData().fields();
    ASSERT_EQ(served->fields().size(), read.size());
    for (std::size_t f = 0; f < read.size(); ++f) {
        // Pairs the fields by position, so both maps have to list them in the same order.
        EXPECT_EQ(served->fields()[f].modbusRegister->value, read[f].modbusRegister->value)
            << read[f].name;
    }
}

// --- the getters

struct MeterCase {
    const char* name;
    std::function<std::shared_ptr<Glasket>()> make;
};

// Hollin is left out because these rows go through `meterOf`, which needs an ACEnergyMeter.
const std::vector<MeterCase> METERS = {
    {"Selvane", [] { return std::make_shared<Selvane>(); }},
    {"Pirrow", [] { return std::make_shared<Pirrow>(); }},
};

// The cast to a reference throws std::bad_cast if the hub is no ACEnergyMeter, so a wrong row
// fails at once.
const ACEnergyMeter& meterOf(const Glasket& hub) {
    return dynamic_cast<const ACEnergyMeter&>(hub);
}

// Getters with one field name per phase take `first` alone; those with two add both. "both
// present" therefore expects 10.0 from the former and 10.0 + 5.0 = 15.0 from the latter.
TEST(MeterHubs, GettersReadEachPhaseByTheValueRule) {
    // `first` is an instantaneous value or T1, `second` T2; a value that is empty, zero or
    // false reads 0.0, any other number unchanged.
    struct ValueCase {
        const char* name;
        RegisterValue first;
        RegisterValue second;
        double instantaneous;
        double energy;
    };
    const std::vector<ValueCase> values = {
        {"both empty", nullptr, nullptr, 0.0, 0.0},
        {"integer zero", 0, nullptr, 0.0, 0.0},
        {"float zero and a value", 0.0, 7.25, 0.0, 7.25},
        {"false", false, nullptr, 0.0, 0.0},
        {"negative", -230.0, nullptr, -230.0, -230.0},
        {"T2 empty", 100.0, nullptr, 100.0, 100.0},
        {"T1 empty", nullptr, 40.0, 0.0, 40.0},
        {"both present", 10.0, 5.0, 10.0, 15.0},
        {"false and negative", false, -2.5, 0.0, -2.5},
        {"integer", 12, 3, 12.0, 15.0},
    };
    for (const auto& meterCase : METERS) {
        for (const auto& getter : GETTERS) {
            for (int phase = 0; phase < 3; ++phase) {
                for (const auto& v : values) {
                    SCOPED_TRACE(std::string(meterCase.name) + "::" + getter.name + " L" +
                                 std::to_string(phase + 1) + ": " + v.name);
                    // A new hub for each case keeps values of the previous one from leaking in.
                    const auto hub = meterCase.make();
                    // The other phases hold values of their own, so a mixed-up phase shows.
                    PhaseValues expected{};
                    for (int p = 0; p < 3; ++p) {
                        const auto& names = getter.fields[p];
                        for (std::size_t t = 0; t < names.size(); ++t) {
                            const auto r = hub->getElement(names[t]);
                            ASSERT_TRUE(r) << names[t];
                            if (p == phase) {
                                r->value = t == 0 ? v.first : v.second;
                            } else {
                                // Gives each register its own number: L2 holds 2001 and 2002, so a
                                // two-tariff getter must return 4003 there. These are whole
                                // numbers, which doubles add exactly.
                                r->value = 1000.0 * (p + 1) + static_cast<double>(t + 1);
                                expected[p] += 1000.0 * (p + 1) + static_cast<double>(t + 1);
                            }
                        }
                    }
                    // The tested phase takes its expectation from the table rather than from a sum
                    // made here, so the rule for empty and false values is stated independently.
                    expected[phase] = getter.fields[phase].size() == 1 ? v.instantaneous : v.energy;
                    EXPECT_EQ(expected, (meterOf(*hub).*getter.get)());
                }
            }
        }
    }
}

TEST(MeterHubs, GettersReadZerosBeforeTheFirstValuesAndAfterAReset) {
    for (const auto& meterCase : METERS) {
        SCOPED_TRACE(meterCase.name);
        const auto hub = meterCase.make();
        const auto& meter = meterOf(*hub);
        for (const auto& getter : GETTERS) {
            // The extra parentheses are needed because the macro would otherwise split its
            // arguments at the commas inside the braces.
            EXPECT_EQ((PhaseValues{0.0, 0.0, 0.0}), (meter.*getter.get)()) << getter.name;
        }
        // Without this step the zeros after the reset would prove nothing, as the registers would
        // have been empty all along.
        for (const auto& r : hub->getRegisters()) r->value = 42.5;
        for (const auto& getter : GETTERS) {
            EXPECT_NE((PhaseValues{0.0, 0.0, 0.0}), (meter.*getter.get)()) << getter.name;
        }
        hub->resetRegisters();
        for (const auto& getter : GETTERS) {
            EXPECT_EQ((PhaseValues{0.0, 0.0, 0.0}), (meter.*getter.get)()) << getter.name;
        }
    }
}

// Collects the names the getters use, fills the other registers and leaves those names empty. A
// getter that reads anything outside its list then returns 99999.0 or more instead of zero.
TEST(MeterHubs, GettersReadThePhaseVoltagesAndThePerPhaseTariffsOnly) {
    // Line voltages and tariff totals hold values; the getters never pick them up.
    for (const auto& meterCase : METERS) {
        SCOPED_TRACE(meterCase.name);
        const auto hub = meterCase.make();
        std::set<std::string> read;
        for (const auto& getter : GETTERS) {
            for (const auto& names : getter.fields) read.insert(names.begin(), names.end());
        }
        // A set drops duplicates, so a field listed twice in GETTERS would bring the count below
        // 36.
        EXPECT_EQ(36u, read.size());
        for (const auto& id : hub->getIds()) {
            // Cuts the field name out of a key such as "0_HoldingRegister_currentL1". This relies
            // on field names without an underscore, since the cut is made at the last one.
            const std::string name = id.substr(id.rfind('_') + 1);
            if (!read.contains(name)) hub->getElement(name)->value = 99999.0;
        }
        const auto& meter = meterOf(*hub);
        for (const auto& getter : GETTERS) {
            EXPECT_EQ((PhaseValues{0.0, 0.0, 0.0}), (meter.*getter.get)()) << getter.name;
        }
    }
}

}  // namespace
}  // namespace energymetering
