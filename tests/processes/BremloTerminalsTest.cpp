// The auxiliary process's terminal list and terminal objects per side.

#include "processes/OstrivelBench.hpp"

#include "processes/BackendCloudTerminal.hpp"
#include "processes/BremloTerminals.hpp"
#include "processes/PaymentTerminalStandIn.hpp"
#include "processes/RFIDSerialReader.hpp"
#include "processes/RemoteRfidTerminal.hpp"

#include "domain/LocalBackend.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/util/PelkIP.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using namespace processes;
using namespace processes::test;
using T = AuthenticationTerminalType;

// Builds the slash-separated key of a setting of one side's payment terminal. The side is text put
// straight behind "Terminal": terminal("1", "IP") gives "Dispenser/PaymentTerminal/Terminal1/IP".
// Used in the value tables, where a mistyped key would silently configure nothing for the case.
std::string terminal(const std::string& side, const std::string& key) {
    return "Dispenser/PaymentTerminal/Terminal" + side + "/" + key;
}

// Compares the whole list, so an extra, missing or swapped entry fails as well as a wrong field.
// The order is side 0, side 1, then the token reader, which has neither address nor port and
// counts as side 0. A cloud terminal has no address or port either, while the networked ones get a
// default for whichever of the two is missing; a configured port of 0 counts as missing.
TEST(BremloTerminals, ConfigurationListPerSideThenTheTokenReader) {
    // Serial 1234: side 0 slot -> 10.4.210.9, side 1 slot -> 10.4.210.10.
    const std::string side0Default = framework::generateIP(1234, PAYMENT_TERMINAL_SIDE_0);
    const std::string side1Default = framework::generateIP(1234, PAYMENT_TERMINAL_SIDE_1);
    struct Case {
        const char* name;
        // Laid over the serial and the OCPP authorization that the loop sets for each case. An
        // entry here replaces the base value of the same key, as "NO_AUTH" and the serial "A-17"
        // do.
        Json values;
        std::vector<TerminalConfiguration> expected;
        // Texts expected from the "Bremlo" logger, complete and in order. Cloud terminals and
        // unknown types add nothing, so an unknown type is skipped without a line: "cloudterminal"
        // in lower case is unknown too.
        std::vector<std::string> lines;
    } cases[] = {
        {"no authorization: nothing, whatever is configured",
         {{"Dispenser/Auth/AuthorizationMaster", "NO_AUTH"}, {terminal("0", "Type"), T::CLOUD_TERMINAL}, {"Dispenser/TokenReader", T::SL025B}},
         {},
         {}},
        {"cloud terminal on side 0",
         {{terminal("0", "Type"), T::CLOUD_TERMINAL}, {terminal("1", "Type"), "None"}},
         {{T::CLOUD_TERMINAL, std::nullopt, std::nullopt, 0}},
         {}},
        {"P6x on side 1, default address and port",
         {{terminal("1", "Type"), T::PAYTER_P6X}},
         {{T::PAYTER_P6X, side1Default, PAYTER_TERMINAL_P6X_DEFAULT_PORT, 1}},
         {"Adding Payter-P6X-Series payment terminal at " + side1Default + ":" + std::to_string(PAYTER_TERMINAL_P6X_DEFAULT_PORT) + "."}},
        {"Worldline on side 0, configured address, port 0",
         {{terminal("0", "Type"), T::WORLDLINE}, {terminal("0", "IP"), "192.168.5.7"}, {terminal("0", "Port"), 0}},
         {{T::WORLDLINE, "192.168.5.7", WORLDLINE_TERMINAL_DEFAULT_PORT, 0}},
         {"Adding Worldline payment terminal at 192.168.5.7:" + std::to_string(WORLDLINE_TERMINAL_DEFAULT_PORT) + "."}},
        {"Apollo on side 0 with its port, default address",
         {{terminal("0", "Type"), T::PAYTER_APOLLO}, {terminal("0", "Port"), 5555}},
         {{T::PAYTER_APOLLO, side0Default, 5555, 0}},
         {"Adding Payter-Apollo-Series payment terminal at " + side0Default + ":5555."}},
        {"token reader after both payment terminals",
         {{terminal("0", "Type"), T::CLOUD_TERMINAL}, {terminal("1", "Type"), T::CLOUD_TERMINAL}, {"Dispenser/TokenReader", T::SL025B}},
         {{T::CLOUD_TERMINAL, std::nullopt, std::nullopt, 0}, {T::CLOUD_TERMINAL, std::nullopt, std::nullopt, 1},
          {T::SL025B, std::nullopt, std::nullopt, 0}},
         {"Adding RFID MIFARE SL025B reader configuration."}},
        {"TWN3 reader",
         {{"Dispenser/TokenReader", T::TWN3_MULTI_ISO}},
         {{T::TWN3_MULTI_ISO, std::nullopt, std::nullopt, 0}},
         {"Adding Elatec TWN3 Multi ISO reader configuration."}},
        {"unknown type on a side",
         {{terminal("0", "Type"), "Payter-P9"}, {terminal("1", "Type"), "cloudterminal"}},
         {},
         {}},
        // The default address is computed only when none is configured: an unreadable serial
        // does not matter then.
        {"configured address, serial the address plan cannot read",
         {{"Device/Serial", "A-17"}, {terminal("0", "Type"), T::PAYTER_P6X}, {terminal("0", "IP"), "10.0.0.9"}},
         {{T::PAYTER_P6X, "10.0.0.9", PAYTER_TERMINAL_P6X_DEFAULT_PORT, 0}},
         {"Adding Payter-P6X-Series payment terminal at 10.0.0.9:" + std::to_string(PAYTER_TERMINAL_P6X_DEFAULT_PORT) + "."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = {{"Device/Serial", "1234"}, {"Dispenser/Auth/AuthorizationMaster", "OCPP"}};
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        OstrivelBench bench(values);
        framework::Config config(bench.loop, framework::Role::CHARGEBOX, bench.configPath());
        auto logger = framework::getLogger("Bremlo");
        EXPECT_EQ(buildTerminalConfigurationList(config, *logger), c.expected);
        std::vector<std::string> lines;
        // Entries of other loggers are left out, since the bench's capture holds what was logged
        // while the configuration was set up as well.
        for (const auto& e : bench.capture->snapshot())
            if (e.logger == "Bremlo") lines.push_back(e.text);
        EXPECT_EQ(lines, c.lines);
    }
}

// A stored port that is no port (written past the schema's writer) is refused with its key: the
// terminal's default stands, and nothing throws out of the process's assembly.
TEST(BremloTerminals, AStoredPortThatIsNoPortIsRefusedWithItsKey) {
    OstrivelBench bench({{"Device/Serial", "1234"}, {"Dispenser/Auth/AuthorizationMaster", "OCPP"},
                         {"Dispenser/PaymentTerminal/Terminal0/Type", T::PAYTER_APOLLO}});
    // The bench has already written the configuration file at this point. The port is changed in
    // that finished file, where the key's path is nested as objects below "config", one level for
    // each part between the slashes.
    Json stored = Json::parse(std::ifstream(bench.configPath()));
    stored["config"]["Dispenser"]["PaymentTerminal"]["Terminal0"]["Port"] = 99999;
    // The temporary stream is flushed and closed at the end of this statement, so the
    // configuration opened next finds the complete text with port 99999. Swapping the two
    // statements would let it open the file as the bench wrote it.
    std::ofstream(bench.configPath(), std::ios::trunc) << stored.dump();
    framework::ConfigReadOnly config(framework::Role::CHARGEBOX, bench.configPath());
    std::vector<TerminalConfiguration> list;
    // The list is declared outside and assigned inside the macro, so it can be checked afterwards.
    // The next assertion is fatal for the same kind of reason: list[0] must not be touched when
    // the list is empty.
    ASSERT_NO_THROW(list = buildTerminalConfigurationList(config, *framework::getLogger("Bremlo")));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].port, PAYTER_TERMINAL_APOLLO_DEFAULT_PORT);
    EXPECT_EQ(bench.capture->count("Dispenser/PaymentTerminal/Terminal0/Port is 99999, which is no port"), 1);
}

// With no address configured the default must be computed from the serial, and "A-17" cannot be
// turned into one. The error leaves buildTerminalConfigurationList as std::invalid_argument. The
// same serial with a configured address passes in the list test above.
TEST(BremloTerminals, TheDefaultAddressOfAnUnreadableSerialIsAnError) {
    OstrivelBench bench(Json{{"Device/Serial", "A-17"}, {terminal("0", "Type"), T::PAYTER_P6X}});
    framework::Config config(bench.loop, framework::Role::CHARGEBOX, bench.configPath());
    EXPECT_THROW(buildTerminalConfigurationList(config, *framework::getLogger("Bremlo")), std::invalid_argument);
}

// setupTerminals gives one list of objects per side. The remote reader of a display stands last on
// the side with the display's number, behind the payment terminal and the serial reader. It is
// there even without authorization, and with one display side 1 gets no remote reader.
TEST(BremloTerminals, ObjectsPerSideEndWithTheDisplaysRemoteReaders) {
    struct Case {
        const char* name;
        Json values;
        int nofDisplays;
        std::vector<std::string> side0;
        std::vector<std::string> side1;
    } cases[] = {
        {"no authorization, one display", {{"Dispenser/Auth/AuthorizationMaster", "NO_AUTH"}}, 1, {"RemoteRfidTerminal(0)"}, {}},
        {"two displays, cloud terminals on both sides",
         {{terminal("0", "Type"), T::CLOUD_TERMINAL}, {terminal("1", "Type"), T::CLOUD_TERMINAL}},
         2,
         {"CloudTerminal", "RemoteRfidTerminal(0)"},
         {"CloudTerminal", "RemoteRfidTerminal(1)"}},
        {"one display, P6x on side 1",
         {{terminal("1", "Type"), T::PAYTER_P6X}, {terminal("1", "IP"), "10.1.1.1"}},
         1,
         {"RemoteRfidTerminal(0)"},
         {"Payter-P6X-Series(10.1.1.1:" + std::to_string(PAYTER_TERMINAL_P6X_DEFAULT_PORT) + ", side 1)"}},
        {"SL025B and Apollo on side 0",
         {{terminal("0", "Type"), T::PAYTER_APOLLO}, {terminal("0", "IP"), "10.1.1.2"}, {terminal("0", "Port"), 7000},
          {"Dispenser/TokenReader", T::SL025B}},
         1,
         {"Payter-Apollo-Series(10.1.1.2:7000, side 0)", "RFIDSerialReader(SL025B, /dev/ttyRFID)", "RemoteRfidTerminal(0)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = {{"Device/Serial", "1234"}, {"Dispenser/Auth/AuthorizationMaster", "OCPP"}};
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        OstrivelBench bench(values);
        framework::Config config(bench.loop, framework::Role::CHARGEBOX, bench.configPath());
        auto backend = std::make_shared<domain::LocalBackend>();
        const auto sides = setupTerminals(TerminalSetup{.config = config,
                                                        .reactor = bench.loop,
                                                        .router = bench.device,
                                                        .loggerAuxiliary = framework::getLogger("Bremlo"),
                                                        .nofDisplays = c.nofDisplays,
                                                        .ocppBackend = backend});
        // Both sides are present even when one has no terminals. The check is fatal because
        // sides[0] and sides[1] are indexed below.
        ASSERT_EQ(sides.size(), 2u);
        auto names = [](const auto& side) {
            std::vector<std::string> out;
            for (const auto& t : side) out.push_back(t->toString());
            return out;
        };
        EXPECT_EQ(names(sides[0]), c.side0);
        EXPECT_EQ(names(sides[1]), c.side1);
        // Cloud terminals share the one backend.
        for (const auto& side : sides)
            for (const auto& t : side)
                if (auto cloud = std::dynamic_pointer_cast<BackendCloudTerminal>(t)) {
                    // Compares addresses: a second backend, even one of the same type, would fail.
                    // Payment terminals and readers are passed over by the cast, which gives null
                    // for them.
                    EXPECT_EQ(cloud->backend(), backend.get());
                }
        for (const auto& side : sides)
            for (const auto& t : side)
                if (auto payment = std::dynamic_pointer_cast<PaymentTerminalStandIn>(t)) {
                    // Exactly one line per type works because no case configures two payment
                    // terminals of the same type. A case with a P6x on both sides would log the
                    // type twice and needs another count here.
                    EXPECT_EQ(bench.capture->count("Payment terminal " + payment->type() + " at "), 1);
                }
    }
}

// The central system's pre-authorized amount is the cloud session's price limit.
TEST(BackendCloudTerminal, ATariffCarriesItsPreAuthorizedAmountAsTheLimit) {
    // Receiving and reading back a tariff works without a backend, so none is given.
    BackendCloudTerminal cloud(nullptr);
    const auto table = cloud.receivedTariff(1, "EUR", 25, {{"energyPrice", 0.5}}, "2024-05-01T12:00:00Z");
    ASSERT_NE(table, nullptr);
    EXPECT_DOUBLE_EQ(table->cvmFreeLimit, 25.0);
    EXPECT_EQ(cloud.getPriceTable(1), table);
    // A negative amount becomes a limit of 0 rather than a negative one; an empty tariff and an
    // empty time text are accepted along with it. This comes after the comparison with
    // getPriceTable(1), as it delivers another tariff for the same number 1.
    EXPECT_DOUBLE_EQ(cloud.receivedTariff(1, "EUR", -3, {}, "")->cvmFreeLimit, 0.0);
}

// An empty id means the line holds no card. Blanks and line ends around the number are dropped and
// letters become capitals, so "  04A1B2C3\r\n" and "04a1b2c3\n" give the same id. A blank inside
// the number or a letter that is no hexadecimal digit refuses the whole line. Of the lengths tried
// here, 8 and 32 digits pass, 1 and 33 do not.
TEST(RFIDSerialReader, ACardIdIsOneHexadecimalNumberPerLine) {
    struct Case {
        const char* line;
        const char* id;
    } cases[] = {{"04a1b2c3\n", "04A1B2C3"}, {"  04A1B2C3\r\n", "04A1B2C3"}, {"04 A1\n", ""}, {"zz\n", ""},
                 {"\n", ""},                 {"A\n", ""},                   {"0123456789ABCDEF0123456789ABCDEF\n", "0123456789ABCDEF0123456789ABCDEF"},
                 {"0123456789ABCDEF0123456789ABCDEF0\n", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(RFIDSerialReader::cardIdOf(c.line), c.id);
    }
}

}  // namespace
