#include "energymetering/meters/Trossel.hpp"

#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace energymetering {
namespace {

using T = Trossel;

MeterAddressResolution resolve(std::initializer_list<std::pair<std::string, std::string>> entries) {
    return T::resolveMeterAddresses(MeterAddressTexts(entries));
}

nlohmann::ordered_json tcpJson(const MeterAddressResolution& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, record] : r.modbusTcpAddresses) out[name] = record.toJson();
    return out;
}

class WarningCapture : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    std::vector<std::string> lines;
};

TEST(TrosselTest, FourFieldModbusTcpMeter) {
    const auto r = resolve({{"Plug1", "192.168.1.20:502:>1:Herholdt"}});
    EXPECT_EQ(tcpJson(r).dump(),
              R"({"Plug1":{"IP":"192.168.1.20","PORT":"502","ENDIAN_DEVICE":1,"ENDIANNESS":">","TYPE":"Herholdt"}})");
    EXPECT_TRUE(r.meterAddresses.empty());
    EXPECT_TRUE(r.modbusSerialAddresses.empty());
    EXPECT_TRUE(r.rejected.empty());
}

TEST(TrosselTest, ThreeFieldsImplyHerholdt) {
    const auto r = resolve({{"Plug0", "192.168.1.20:502:<3"}});
    ASSERT_TRUE(r.modbusTcpAddresses.contains("Plug0"));
    EXPECT_EQ(r.modbusTcpAddresses.at("Plug0"),
              (ModbusTcpMeterAddress{.ip = "192.168.1.20", .port = "502", .endianDevice = 3, .endianness = "<", .type = "Herholdt"}));
}

TEST(TrosselTest, ByteOrderCharacterIsNotCheckedAndDeviceTakesStrictIntegerText) {
    const auto r = resolve({{"A", "192.168.1.20:502:B7:HerholdtMid"}, {"B", "10.0.0.1:x:> 12 :Herholdt"}, {"C", "10.0.0.1:1:>+4"}});
    EXPECT_EQ(r.modbusTcpAddresses.at("A").endianness, "B");
    EXPECT_EQ(r.modbusTcpAddresses.at("A").type, "HerholdtMid");
    EXPECT_EQ(r.modbusTcpAddresses.at("B").endianDevice, 12);
    EXPECT_EQ(r.modbusTcpAddresses.at("B").port, "x");
    EXPECT_EQ(r.modbusTcpAddresses.at("C").endianDevice, 4);
}

TEST(TrosselTest, NetworkMetersGroupedByTypeInFirstOccurrenceOrder) {
    const auto r = resolve({{"Plug0", "10.2.127.128:8999:1:delta-fm-mid"},
                            {"Plug2", "lem.local:80:x:lem-dcbm-mid"},
                            {"Plug1", "10.2.127.128:8999:1:delta-fm-mid"},
                            {"Plug3", "192.168.1.20:502:>1:herholdt"}});
    std::vector<std::string> types;
    for (const auto& [type, meters] : r.meterAddresses) types.push_back(type);
    EXPECT_EQ(types, (std::vector<std::string>{"delta-fm-mid", "lem-dcbm-mid", "herholdt"}));
    const auto& fm = r.meterAddresses.at("delta-fm-mid");
    ASSERT_EQ(fm.size(), 2u);
    EXPECT_EQ(fm.at("Plug0").toJson().dump(), R"({"IP":"10.2.127.128","PORT":"8999","CHANNEL":"1"})");
    EXPECT_EQ(fm.at("Plug1"), fm.at("Plug0"));
    // Another letter case is no Modbus type: its address is not checked.
    EXPECT_EQ(r.meterAddresses.at("herholdt").at("Plug3").channel, ">1");
    EXPECT_TRUE(r.modbusTcpAddresses.empty());
}

TEST(TrosselTest, SerialMeter) {
    const auto r = resolve({{"Plug0", "ttyModbus:19200:>:EastronDcm6"}});
    EXPECT_EQ(r.modbusSerialAddresses.at("Plug0").toJson().dump(),
              R"({"TYPE":"EastronDcm6","SERIAL_DEVICE":"ttyModbus","BAUD_RATE":"19200","ENDIANNESS":">"})");
}

TEST(TrosselTest, TextsOfOtherShapesAreLeftOut) {
    const auto r = resolve({{"a", "spidev2.2"}, {"b", ""}, {"c", "192.168.1.20:502"}, {"d", "a:b:c:d:e"}, {"e", "meterhost:502:>1"}});
    EXPECT_TRUE(r.modbusTcpAddresses.empty());
    EXPECT_TRUE(r.meterAddresses.empty());
    EXPECT_TRUE(r.modbusSerialAddresses.empty());
    EXPECT_TRUE(r.rejected.empty());
    EXPECT_TRUE(T::resolveMeterAddresses({}).modbusTcpAddresses.empty());
}

TEST(TrosselTest, MalformedModbusTcpAddressFailsAloneWithAWarning) {
    auto handler = std::make_shared<WarningCapture>();
    const auto logger = framework::getLogger(T::LOGGER_NAME);
    logger->addHandler(handler);
    const auto r = resolve({{"P1", "1.2.3:502:>1:Herholdt"},
                            {"P2", "192.168.001.20:502:>1:Herholdt"},
                            {"P3", "a.b.c.d:502:>1"},
                            {"P4", "192.168.1.20:502:>:Herholdt"},
                            {"P5", "192.168.1.20:502::Herholdt"},
                            {"P6", "192.168.1.21:502:>7:HerholdtMid"}});
    logger->removeHandler(handler);
    ASSERT_EQ(r.rejected.size(), 5u);
    EXPECT_EQ(r.rejected[0].name, "P1");
    EXPECT_EQ(r.rejected[3].name, "P4");
    EXPECT_EQ(r.modbusTcpAddresses.size(), 1u);
    EXPECT_EQ(r.modbusTcpAddresses.at("P6").endianDevice, 7);
    ASSERT_EQ(handler->lines.size(), 5u);
    EXPECT_EQ(handler->lines[0], "Meter address '1.2.3:502:>1:Herholdt' of P1 is not valid: '1.2.3' is not an IPv4 address; the meter is left out");
    EXPECT_EQ(handler->lines[3], "Meter address '192.168.1.20:502:>:Herholdt' of P4 is not valid: '' is not a decimal Modbus device address; the meter is left out");
}

TEST(TrosselTest, PortForwardingOfTheFiscalMeterModule) {
    EXPECT_EQ(T::portForwardingNeeded({{"Plug0", "10.2.127.128:8999:1:delta-fm-mid"}}),
              (PortForwarding{true, "8786", "10.2.127.128", "8999", "32"}));
    EXPECT_EQ(T::portForwardingNeeded({{"Plug0", "192.168.1.20:502:>1:Herholdt"}}), PortForwarding{});
}

TEST(TrosselTest, MidTypes) {
    for (const auto* type : {"delta-fm-mid", "lem-dcbm-mid", "mid"}) EXPECT_TRUE(T::isMeterMIDType(type)) << type;
    for (const auto* type : {"HerholdtMid", "MID", "Herholdt", "", "id"}) EXPECT_FALSE(T::isMeterMIDType(type)) << type;
}

// Verdicts recorded once from python3's ipaddress.IPv4Address (data/ipv4_cases.tsv).
TEST(TrosselTest, Ipv4CheckMatchesTheReferenceCases) {
    std::ifstream in(std::string(CHARGER_SOURCE_DIR) + "/tests/config/data/ipv4_cases.tsv");
    ASSERT_TRUE(in) << "missing test data";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.rfind('\t');
        const auto text = nlohmann::json::parse(line.substr(0, tab)).get<std::string>();
        const bool accepted = line.substr(tab + 1) == "1";
        EXPECT_EQ(T::isValidIPv4(text), accepted) << nlohmann::json(text).dump();
        ++cases;
    }
    EXPECT_GT(cases, 30);
}

}  // namespace
}  // namespace energymetering
