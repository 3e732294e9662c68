// The hardware initializer on a hardware description, with the real facts faked where a test
// must fix them (sysfs, /proc).

#include "init/Gammeral.hpp"
#include "sim/boards/SimBoard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A throwaway directory tree that takes the place of sysfs and /proc. Its name joins the process
// id and the running test's name, so tests do not meet in one directory; it must be created inside
// a test, because current_test_info is null elsewhere. The options hold paths into the tree, so
// the object has to live until the last run.
struct FakeSystem {
    fs::path root = fs::temp_directory_path() /
                    ("gammeral-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FakeSystem() {
        // Clears what an interrupted run with the same name may have left behind.
        fs::remove_all(root);
        fs::create_directories(root / "net/eth0");
        fs::create_directories(root / "proc");
        // The line ends in a newline as in sysfs, while the expected address has none, so the
        // reader must strip it.
        std::ofstream(root / "net/eth0/address") << "02:00:00:00:00:99\n";
        // Two processor entries, so the record must report two cores and the model name once.
        std::ofstream(root / "proc/cpuinfo") << "processor\t: 0\nmodel name\t: ARMv7 Processor rev 10 (v7l)\n"
                                                "processor\t: 1\nmodel name\t: ARMv7 Processor rev 10 (v7l)\n";
        std::ofstream(root / "proc/meminfo") << "MemTotal:        1017412 kB\nMemFree:  1 kB\n";
    }
    ~FakeSystem() { fs::remove_all(root); }
    // Sets only the description and the two paths; the other options keep their defaults. With no
    // I2C bus set, the devices are taken from the description instead of being probed.
    init::GammeralOptions options(Json hardware) const {
        return {.hardware = std::move(hardware), .sysClassNet = root / "net", .proc = root / "proc"};
    }
};

// Looks for a part of a line, so a test can name the telling words without repeating the whole
// message.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// Compares whole records: a device at the right address but with another isWorking does not count
// as contained.
bool contains(const std::vector<init::I2cDevice>& devices, const init::I2cDevice& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

}  // namespace

TEST(Gammeral, FillsTheRecordFromTheDescriptionAndTheSystem) {
    FakeSystem system;
    // The plugs are listed out of order, and their CAN ids come in both accepted forms, the text
    // "0x11" and the number 16.
    Json hardware = Json::parse(R"({
      "board": {"type": "CONTROLLER", "revision": 3},
      "plugs": [{"name": "Plug1", "type": "AC", "canId": "0x11", "firmwareVersion": "2.4.0"},
                {"name": "Plug0", "type": "CCS", "canId": 16, "firmwareVersion": "2.4.1"}],
      "i2cDevices": [{"address": "0x50", "type": "MC24AA02E48"}, {"address": "0x29", "type": "LTR329ALS01"}],
      "eepromMac": "02:00:00:00:00:01",
      "energyMeters": ["/dev/ttymxc2"],
      "cableDetectionValue": 512})");
    int feeds = 0;
    auto options = system.options(hardware);
    options.feed = [&] { ++feeds; };
    init::Belcove info = init::Gammeral(options).run();

    EXPECT_EQ(info.mainBoardType, init::MainBoardType::CONTROLLER);
    EXPECT_EQ(info.boardRevision, 3);
    ASSERT_NE(info.basePlug, nullptr);
    EXPECT_EQ(info.basePlug->name, "CCS3");
    ASSERT_EQ(info.initializedPlugs.size(), 2u);
    // The record keeps the order of the description, so index 1 is Plug0 with id 16. The log line
    // further down sorts the names instead.
    EXPECT_EQ(info.initializedPlugs[1]->canId, 16);
    // The keys are the CAN ids as hex text, whichever form the description used: 16 becomes
    // "0x10".
    EXPECT_EQ(info.pelkiFirmwareVersions, (std::map<std::string, std::string>{{"0x10", "2.4.1"}, {"0x11", "2.4.0"}}));
    EXPECT_EQ(info.foundI2cDevices.size(), 2u);
    EXPECT_EQ(info.foundEnergyMeters, std::vector<std::string>{"/dev/ttymxc2"});
    EXPECT_EQ(info.cableDetectionValue, 512);
    ASSERT_TRUE(info.somInfo.has_value());
    EXPECT_EQ(info.somInfo->cpuCores, 2);
    EXPECT_EQ(info.somInfo->cpuModelName, "ARMv7 Processor rev 10 (v7l)");
    EXPECT_EQ(info.somInfo->ramSizeKb, 1017412u);
    // eth0 reports another address than the EEPROM: the interface's wins, with a warning.
    EXPECT_EQ(info.eth0MacAddress, "02:00:00:00:00:99");
    EXPECT_TRUE(contains(info.warningLoggerEntries, "differs from 02:00:00:00:00:01"));
    EXPECT_TRUE(contains(info.loggerEntries, "Found Plugs: ['Plug0', 'Plug1']"));
    EXPECT_TRUE(contains(info.loggerEntries, "Found I2C devices: ['MC24AA02E48 (0x50)', 'LTR329ALS01 (0x29)']"));
    EXPECT_TRUE(contains(info.loggerEntries, "Found Energy Meters: ['/dev/ttymxc2']"));
    EXPECT_TRUE(contains(info.loggerEntries, "Ethernet MAC Address: 02:00:00:00:00:99"));
    // The initializer has to call feed while it works, so that a long start does not starve a
    // watchdog; how often is left open.
    EXPECT_GT(feeds, 0);
}

TEST(Gammeral, ADownModemInterfaceGivesNoSocketsAndAWarningAtOnce) {
    FakeSystem system;
    Json hardware = Json::parse(R"({
      "board": {"type": "CONTROLLER", "revision": 3},
      "plugs": [{"name": "Plug0", "type": "CCS", "canId": "0x10", "modemInterface": "nonexist0"}]})");
    auto options = system.options(hardware);
    // The wait is real time, not virtual: a single retry would take 5 s and break the 2 s limit
    // below.
    options.retryPause = 5.0;  // a retry would show in the time taken
    const auto start = std::chrono::steady_clock::now();
    init::Belcove info = init::Gammeral(options).run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The plug itself is still recorded; only its sockets stay null, so users of a plug must check
    // them before use.
    ASSERT_EQ(info.initializedPlugs.size(), 1u);
    const auto& plug = *info.initializedPlugs[0];
    EXPECT_EQ(plug.tcpSocket, nullptr);
    EXPECT_EQ(plug.hpgpSocket, nullptr);
    EXPECT_EQ(plug.udpSocket, nullptr);
    EXPECT_EQ(plug.tlsSocket, nullptr);
    EXPECT_TRUE(info.initializedQcaDevices.empty());
    EXPECT_TRUE(contains(info.warningLoggerEntries, "Interface nonexist0 of Plug0 is not up"));
}

TEST(Gammeral, BoardKindDecidesTheProbeListAndTheBasePlug) {
    FakeSystem system;
    // What each board name should lead to. A null basePlug means that no base plug is expected.
    struct Case {
        const char* board;
        init::MainBoardType type;
        std::size_t kinds;
        const char* basePlug;
    };
    // A display board probes a single kind, while a name that is not known becomes UNKNOWN, keeps
    // the full list of five and adds a warning.
    for (const auto& c : {Case{"DISPLAY", init::MainBoardType::DISPLAY, 1, nullptr},
                          Case{"BASE", init::MainBoardType::BASE, 5, "AC1"},
                          Case{"TOASTER", init::MainBoardType::UNKNOWN, 5, nullptr}}) {
        SCOPED_TRACE(c.board);
        Json hardware = {{"board", {{"type", c.board}, {"revision", 1}}},
                         {"i2cDevices", Json::array({{{"address", "0x40"}, {"type", "PCA9685"}}})}};
        init::Belcove info = init::Gammeral(system.options(hardware)).run();
        EXPECT_EQ(info.mainBoardType, c.type);
        EXPECT_EQ(info.potentialI2cDevices.size(), c.kinds);
        // An empty text stands for "no base plug" on both sides, so neither null pointer is read.
        EXPECT_EQ(info.basePlug ? info.basePlug->name : std::string(), c.basePlug ? c.basePlug : "");
        // A device the board does not probe is not found.
        EXPECT_EQ(info.foundI2cDevices.size(), c.type == init::MainBoardType::DISPLAY ? 0u : 1u);
        EXPECT_EQ(contains(info.warningLoggerEntries, "Main board type could not be detected"),
                  c.type == init::MainBoardType::UNKNOWN);
    }
}

TEST(Gammeral, BuiltInDevDescriptionDescribesTwoCcsPlugs) {
    const Json hardware = init::Gammeral::builtInDevHardware();
    EXPECT_EQ(hardware["plugs"].size(), 2u);
}

// With the board's bus the device kinds are probed there: what answers is found and working, a
// described device that does not answer is found not working (with a warning), and the MAC
// address is the one the EEPROM holds, not the description's.
TEST(Gammeral, ProbesTheDeviceKindsOnTheBusAndReadsTheMacFromTheEeprom) {
    FakeSystem system;
    // Without this the interface's address would win, as in the first test, and the EEPROM's would
    // not show.
    fs::remove(system.root / "net/eth0/address");
    Json hardware = Json::parse(R"({
      "board": {"type": "BASE", "revision": 3},
      "i2cDevices": [{"address": "0x50", "type": "MC24AA02E48"}, {"address": "0x40", "type": "PCA9685"},
                     {"address": "0x49", "type": "ADS1115"}, {"address": "0x29", "type": "LTR329ALS01"}],
      "eepromMac": "02:00:00:00:00:01"})");
    // The board carries the EEPROM, the PWM controller and the converter (at the described
    // address, not its kind's own), but no light sensor.
    const auto board = sim::SimBoard::withDevices({{.address = "0x50", .type = "MC24AA02E48", .isWorking = true},
                                                   {.address = "0x40", .type = "PCA9685", .isWorking = true},
                                                   {.address = "0x49", .type = "ADS1115", .isWorking = true}},
                                                  "02:00:5e:00:00:42");
    auto options = system.options(hardware);
    // Setting the bus turns on probing; the description then only says what should be there.
    options.i2cBus = board.bus;
    const init::Belcove info = init::Gammeral(options).run();
    // The light sensor is kept because the description names it, but as not working. The PCA9634
    // is neither described nor answering, so it is not recorded at all.
    EXPECT_EQ(info.foundI2cDevices,
              (std::vector<init::I2cDevice>{{.address = "0x50", .type = "MC24AA02E48", .isWorking = true},
                                            {.address = "0x40", .type = "PCA9685", .isWorking = true},
                                            {.address = "0x49", .type = "ADS1115", .isWorking = true},
                                            {.address = "0x29", .type = "LTR329ALS01", .isWorking = false}}));
    EXPECT_TRUE(contains(info.warningLoggerEntries, "I2C device LTR329ALS01 at 0x29 does not answer"));
    // This line lists working devices only, so the silent light sensor is missing from it.
    EXPECT_TRUE(contains(info.loggerEntries,
                         "Found I2C devices: ['MC24AA02E48 (0x50)', 'PCA9685 (0x40)', 'ADS1115 (0x49)']"));
    // Three addresses are in play: the description's, the default and the one on the simulated
    // EEPROM. Only the last may appear.
    EXPECT_EQ(info.eth0MacAddress, "02:00:5e:00:00:42");

    // A board whose EEPROM does not answer keeps the default MAC address.
    const auto bare = sim::SimBoard::withDevices({});
    // The same description runs against an empty board. With neither an interface file nor an
    // EEPROM answer, the description's eepromMac must not step in.
    options.i2cBus = bare.bus;
    const init::Belcove without = init::Gammeral(options).run();
    EXPECT_EQ(without.eth0MacAddress, std::string(init::DEFAULT_MAIN_BOARD_MAC));
    EXPECT_TRUE(contains(without.warningLoggerEntries, "I2C device MC24AA02E48 at 0x50 does not answer"));
}

// A device is what its identity answer says: chips of another kind at the PWM controllers'
// addresses (a humidity sensor at 0x40) are no PWM controllers; one the description names there
// is known and not working.
TEST(Gammeral, AChipOfAnotherKindAtADefaultAddressIsNotTakenForThatKind) {
    FakeSystem system;
    // Both addresses answer, so a probe that only checked for an answer would take these chips for
    // PWM controllers.
    const auto board = sim::SimBoard::withDevices({{.address = "0x40", .type = "Moxtern", .isWorking = true},
                                                   {.address = "0x60", .type = "Unknown", .isWorking = true}});
    auto options = system.options(Json::parse(R"({"board": {"type": "BASE", "revision": 3}})"));
    options.i2cBus = board.bus;
    const init::Belcove bare = init::Gammeral(options).run();
    for (const auto& device : bare.foundI2cDevices)
        EXPECT_TRUE(device.type != "PCA9685" && device.type != "PCA9634") << device.type << " at " << device.address;

    options = system.options(Json::parse(R"({"board": {"type": "BASE", "revision": 3},
                                             "i2cDevices": [{"address": "0x40", "type": "PCA9685"}]})"));
    // The assignment above replaced the options as a whole, so the bus has to be set again;
    // without it nothing would be probed.
    options.i2cBus = board.bus;
    const init::Belcove described = init::Gammeral(options).run();
    EXPECT_TRUE(contains(described.foundI2cDevices, init::I2cDevice{.address = "0x40", .type = "PCA9685", .isWorking = false}));
    // The wording differs from "does not answer": something is at the address, but its identity
    // does not match.
    EXPECT_TRUE(contains(described.warningLoggerEntries, "I2C device PCA9685 at 0x40 answers as another device"));

    // The real chips at those addresses are found.
    const auto real = sim::SimBoard::withDevices({{.address = "0x40", .type = "PCA9685", .isWorking = true},
                                                  {.address = "0x60", .type = "PCA9634", .isWorking = true}});
    options.i2cBus = real.bus;
    const init::Belcove found = init::Gammeral(options).run();
    EXPECT_TRUE(contains(found.foundI2cDevices, init::I2cDevice{.address = "0x40", .type = "PCA9685", .isWorking = true}));
    // The description names only the chip at 0x40; the one at 0x60 is found by probing alone.
    EXPECT_TRUE(contains(found.foundI2cDevices, init::I2cDevice{.address = "0x60", .type = "PCA9634", .isWorking = true}));
}

// A description whose values are of the wrong kind or out of range is refused whole, with the
// path of the value and the reason; the run goes on without it and never cuts a number.
TEST(Gammeral, ADescriptionThatDoesNotFitIsRefusedWithItsPathAndReason) {
    FakeSystem system;
    // Each case pairs a description with the start of the expected reason. 4294967299 is 2^32 + 3
    // and would turn into the believable revision 3 if it were cut to 32 bits. When two plugs
    // share both name and CAN id, the name is the one reported.
    const struct {
        const char* description;
        const char* fault;
    } cases[] = {
        {R"([])", "/: is array, not an object"},
        {R"({"plugs": ["Plug0"]})", "/plugs/0: is string, not an object"},
        {R"({"plugs": {"Plug0": {}}})", "/plugs: is object, not a list"},
        {R"({"plugs": [{"name": "Plug0", "canId": 99999999999}]})",
         "/plugs/0/canId: 99999999999 is no CAN id (0 to 536870911)"},
        {R"({"plugs": [{"name": "Plug0", "canId": "0x7fffffffffffffffff"}]})", "/plugs/0/canId: \"0x7fffffffffffffffff\" is no CAN id"},
        {R"({"plugs": [{"name": "Plug0", "canId": -1}]})", "/plugs/0/canId: -1 is no CAN id"},
        {R"({"plugs": [{"name": "Plug0", "canId": 1.5}]})", "/plugs/0/canId: is number, not a whole number or its text"},
        {R"({"plugs": [{"name": 7, "canId": 16}]})", "/plugs/0/name: is number, not text"},
        {R"({"plugs": [{"name": "Plug0", "canId": 16}, {"name": "Plug0", "canId": 17}]})",
         "/plugs/1/name: \"Plug0\" is the name of /plugs/0 too"},
        {R"({"plugs": [{"name": "Plug0", "canId": 16}, {"name": "Plug1", "canId": "0x10"}]})",
         "/plugs/1/canId: \"0x10\" is the CAN id of /plugs/0 too"},
        {R"({"plugs": [{"name": "Plug0", "canId": 16}, {"name": "Plug0", "canId": 16}]})",
         "/plugs/1/name: \"Plug0\" is the name of /plugs/0 too"},
        {R"({"cableDetectionValue": 4294967296})", "/cableDetectionValue: 4294967296 is outside 0 to 1023"},
        {R"({"cableDetectionValue": "512"})", "/cableDetectionValue: is string, not a whole number"},
        {R"({"board": "BASE"})", "/board: is string, not an object"},
        {R"({"board": {"type": "BASE", "revision": 4294967299}})", "/board/revision: 4294967299 is outside 0 to 2147483647"},
        {R"({"i2cDevices": [{"type": "ADS1115", "address": 72}]})", "/i2cDevices/0/address: is number, not text"},
        {R"({"energyMeters": [3]})", "/energyMeters/0: is number, not text"},
        {R"({"eepromMac": false})", "/eepromMac: is boolean, not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const Json hardware = Json::parse(c.description);
        const auto why = init::Gammeral::checkHardwareDescription(hardware);
        ASSERT_TRUE(why.has_value());
        // rfind with position 0 tests for a prefix, so a case may leave out the rest of the
        // reason, such as the allowed range.
        EXPECT_EQ(why->rfind(c.fault, 0), 0u) << *why;
        // The optional carries the result out of the macro's statement, so it can be examined
        // afterwards. The run must survive a bad description instead of throwing.
        std::optional<init::Belcove> info;
        EXPECT_NO_THROW(info.emplace(init::Gammeral(system.options(hardware)).run()));
        ASSERT_TRUE(info.has_value());
        EXPECT_TRUE(contains(info->warningLoggerEntries, "Hardware description refused: " + *why));
        // Refusal covers the whole description: in the duplicate cases the first plug is valid by
        // itself, and still no plug is set up.
        EXPECT_TRUE(info->initializedPlugs.empty());
        EXPECT_EQ(info->cableDetectionValue, 0);
    }
    // The largest values that fit are taken as they are.
    const Json fits = Json::parse(R"({"plugs": [{"name": "Plug0", "canId": 536870911}, {"name": "Plug1", "canId": "0x1FFFFFFE"}],
                                      "cableDetectionValue": 1023})");
    EXPECT_EQ(init::Gammeral::checkHardwareDescription(fits), std::nullopt);
    const init::Belcove info = init::Gammeral(system.options(fits)).run();
    ASSERT_EQ(info.initializedPlugs.size(), 2u);
    EXPECT_EQ(info.initializedPlugs[0]->canId, 536870911);
    EXPECT_EQ(info.initializedPlugs[1]->canId, 536870910);
    EXPECT_EQ(info.cableDetectionValue, 1023);
    // The built-in description has to pass the same check, or a run using it would be refused too.
    EXPECT_EQ(init::Gammeral::checkHardwareDescription(init::Gammeral::builtInDevHardware()), std::nullopt);
}
