// The auxiliary root beside a control root (in-process mail office, simulated plugs) against
// real peers on 127.0.0.1. The loop is virtual; it moves in small steps while the peer runs,
// within a real-time limit.

#include "processes/OstrivelBench.hpp"
#include "processes/PeerRun.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/ControlMessages.hpp"
#include "energymetering/meters/Hollin.hpp"
#include "energymetering/meters/ModbusPlugUplink.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/util/Paths.hpp"
#include "modbus/MeterGetters.hpp"
#include "modbus/ModbusPeers.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/RestService.hpp"
#include "processes/Bremlo.hpp"
#include "processes/DisplayController.hpp"
#include "processes/DisplayPages.hpp"
#include "processes/ReadResourceServer.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "uiweb/Pbkdf2.hpp"
#include "uiweb/WebAccountsFile.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/server/ModbusServer.hpp"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using namespace processes;
using namespace processes::test;

// Every route asks the right of its web counterpart: the plugs and sessions (which name cards,
// contracts and vehicles) the debug right, the backend the configuration right that every
// account holds; a POST changes nothing for anyone, and another site's form is refused before
// the login.
TEST(BremloRestPeer, CurlReadsEachRouteWithTheRightItsWebCounterpartNeeds) {
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"System/REST/Enable", true}});
    // The accounts that curl's credentials are checked against are written before the auxiliary
    // root is built.
    writeWebAccounts();
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_NE(aux->restServer(), nullptr);
    ASSERT_NE(aux->hubServer(), nullptr);
    // Built after construct(), since hubPort 0 means the port is known only when the hub server
    // listens.
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    auto& cpc = *aux->chargePointController();
    // Plug0 at rest first: the list is compared with its state after curl has gone, and a plug
    // still booting may move on while curl is waited for.
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        const auto p0 = cpc.getPlugValues("Plug0");
        // Plug1 need only have reported: the route must list its name, but only Plug0's state is
        // compared.
        return p0 && p0->genericControllerState == domain::PlugValues::S_READY && cpc.getPlugValues("Plug1");
    }, 20.0));

    const std::string url = "http://127.0.0.1:" + std::to_string(aux->restServer()->port());
    const auto dir = framework::Paths::root();
    // Three accounts with different rights: vorn and debug read all three data routes, while
    // service gets 401 for plugs and sessions and 200 for the backend.
    const std::vector<std::string> vorn = {"-u", "vorn:vornpw"}, debug = {"-u", "debug:debugpw"},
                                   service = {"-u", "service:code42"};
    // The cases run in the order written and share the address's count of failed logins, so moving
    // or adding a refusal can change the cases after it. The code is text because it is compared
    // with what curl prints.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string path;
        const char* code;
        // Empty means a plain GET. Even the smallest body used here, "[]" or "{}", turns the
        // request into a POST.
        std::string body = {};  // POST when set
        std::string contentType = "application/json";
    } cases[] = {
        {"no credentials", {}, "/plugs", "401"},
        {"no credentials, API description", {}, "/openapi.json", "401"},
        {"unknown account", {"-u", "nobody:vornpw"}, "/plugs", "401"},
        {"wrong password", {"-u", "vorn:wrong"}, "/backend", "401"},
        // Each account on each route; a refusal is followed by an admission, which clears the
        // address's failed logins.
        {"vorn, plugs", vorn, "/plugs", "200"},
        {"service, plugs", service, "/plugs", "401"},
        {"debug, plugs", debug, "/plugs", "200"},
        {"service, sessions", service, "/sessions", "401"},
        {"vorn, sessions", vorn, "/sessions", "200"},
        {"debug, sessions", debug, "/sessions", "200"},
        {"service, backend", service, "/backend", "200"},
        {"vorn, backend", vorn, "/backend", "200"},
        {"debug, backend", debug, "/backend", "200"},
        {"service, API description", service, "/openapi.json", "200"},
        // No route takes a POST, whoever sends it.
        {"vorn posts sessions", vorn, "/sessions", "405", "[]"},
        {"service posts backend", service, "/backend", "405", "{}"},
        {"debug posts plugs", debug, "/plugs", "405", "{}"},
        // A form of another page, sent by a browser that holds the port's credentials.
        {"another site's text/plain form", {"-u", "vorn:vornpw", "-H", "Origin: http://evil.example"}, "/sessions",
         "403", "{}", "text/plain"},
        {"another site's JSON", {"-u", "vorn:vornpw", "-H", "Sec-Fetch-Site: cross-site"}, "/backend", "403", "{}"},
        {"text/plain", vorn, "/backend", "415", "{}", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer's body goes to a file and curl prints nothing but the status, so its output
        // can be compared with the expected code as a whole.
        std::vector<std::string> args = {"curl", "-s", "--max-time", "15", "-o", (dir / "body").string(), "-w",
                                          "%{http_code}"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // curl turns a request with --data into a POST and would label it as a form by default.
        // The explicit type keeps the 405 cases from depending on that, and lets the 415 case
        // differ from them by its type.
        if (!c.body.empty()) args.insert(args.end(), {"-H", "Content-Type: " + c.contentType, "--data", c.body});
        args.push_back(url + c.path);
        // A refused login is answered after seconds of the loop's clock: they pass in larger steps.
        const auto result = runPeer(bench.loop, dir, args, 20.0, 0.1);
        EXPECT_EQ(result.out, c.code);
        // With exceptions off, a body that is not JSON gives a discarded value, which fails the
        // comparisons below instead of throwing out of the test.
        const Json answer = Json::parse(slurp(dir / "body"), nullptr, false);
        // A refused login and a missing right give the same answer: service on /plugs gets the 401
        // and the text that a wrong password gets.
        if (std::string(c.code) == "401") {
            EXPECT_EQ(answer, Json({{"detail", "Not authenticated"}}));
        } else if (std::string(c.code) == "200" && c.path == "/plugs") {
            // The assertion must come before the keys are read, because key() throws on a value
            // that is not an object.
            ASSERT_TRUE(answer.is_object());
            EXPECT_THAT(std::vector<std::string>({answer.begin().key(), std::next(answer.begin()).key()}),
                        ::testing::ElementsAre("Plug0", "Plug1"));
            // The loop went on running while curl was waited for, so this compares with the state
            // of now; it matches because Plug0 was brought to rest beforehand.
            EXPECT_EQ(answer["Plug0"]["genericControllerState"], cpc.getPlugValues("Plug0")->genericControllerState);
        } else if (std::string(c.code) == "200" && c.path == "/sessions") {
            // No charge has run on this bench, so the list is empty, but it is still an array and
            // not null.
            EXPECT_EQ(answer, Json::array());
        } else if (std::string(c.code) == "200" && c.path == "/backend") {
            // The configuration above has no OCPP setting, so the root runs on its local backend.
            EXPECT_EQ(answer["type"], "LocalBackend");
        }
    }
    // The order matters: the control root is a client of the auxiliary root's hub server and goes
    // first. The loop runs after each reset, so that leftover handlers are done before the bench
    // itself is destroyed.
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// A child process of the test, killed and reaped at the end.
struct Child {
    explicit Child(std::vector<std::string> args) {
        // From here two processes run this constructor: the parent keeps the child's id and
        // returns, the child sees 0 and becomes the program. A failed fork leaves -1, which the
        // destructor skips.
        pid = ::fork();
        if (pid == 0) {
            // execvp wants a null-terminated array of pointers; these point into the child's own
            // copy of args. If the program cannot be started, _exit(127) ends the child at once,
            // without running the test's exit handlers a second time.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        // The guard is needed: kill with -1 would signal every process the user may signal.
        // Waiting after the signal reaps the child, so its port or device links are released
        // before the test goes on.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Stays -1 until fork returns, the value for "no child".
    pid_t pid = -1;
};

// The bytes written to one end of socat's pair come out at the other, which the reader opens as
// its serial device. From there the card id goes to the terminal and on to the charge point
// controller, whose log is what the test watches.
TEST(BremloTokenReaderPeer, ACardIdFromASocatPtyReachesTheChargePointController) {
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"Dispenser/Auth/AuthorizationMaster", "OCPP"},
                         {"Dispenser/TokenReader", "SL025B"}});
    // Both links lie in the same folder, so creating the parents for one is enough; socat makes
    // the links but not the folder.
    const auto reader = framework::Paths::resolveCreatingParents("/dev/ttyRFID");
    const auto peer = framework::Paths::resolve("/dev/ttyPeer");
    // raw and echo=0 switch off the terminal's line handling and echo, so each end gets just the
    // bytes written to the other. The links give the two devices names that are known beforehand.
    Child socat({"socat", "pty,raw,echo=0,link=" + reader.string(), "pty,raw,echo=0,link=" + peer.string()});
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_EQ(aux->terminals().at(0).size(), 2u);
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    // The reader opens its device once the controller is ready (socat may come later: it retries).
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->count("Token reader SL025B reading /dev/ttyRFID") == 1; }, 20.0))
        << "socat pty pair or controller boot missing";
    {
        // The block closes the file after writing. The first line is no card id and must be
        // dropped without stopping the reader; the second arrives in capitals, 04a1b2c3 as
        // 04A1B2C3.
        std::ofstream out(peer);
        out << "not a card\n04a1b2c3\n" << std::flush;
    }
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->countOn("CPC", "RFIDToken Scanned: '04A1B2C3' on terminal:0") == 1; }, 10.0));
    // The bad line came before the good one, so once the card has been logged this count is final.
    EXPECT_EQ(bench.capture->count("Token reader SL025B: no card id in a line, dropped"), 1);
    // The display's reader: records of display 0 or of all displays; this charger has no display 1.
    bench.device.send(domain::Rfid{.idTag = 12345, .display = 1});
    // A number is accepted as a card id too and turns up in the log as the text '12345'.
    bench.device.send(domain::Rfid{.idTag = 12345, .display = 0});
    // Sent last on purpose: once 0A0B is logged, the two records before it have been handled as
    // well. Had the one for display 1 been taken by this display, 12345 would be counted twice
    // below.
    bench.device.send(domain::Rfid{.idTag = "0A0B", .display = domain::ButtonEvent::ALL_DISPLAYS});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->countOn("CPC", "RFIDToken Scanned: '0A0B' on terminal:0") == 1; }, 10.0));
    EXPECT_EQ(bench.capture->countOn("CPC", "RFIDToken Scanned: '12345' on terminal:0"), 1);
    EXPECT_EQ(bench.capture->countOn("CPC", "RFIDToken Scanned: '12345' on terminal:1"), 0);
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeUdpPort() {
    // The address is left with port 0, so bind makes the kernel choose a free port, and
    // getsockname reads back which one. Closing the socket gives the port up for the caller's own
    // listener.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the size of the buffer and comes back as the size of the address written.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel stores the port in network byte order; callers get an ordinary number.
    return ntohs(address.sin_port);
}

TEST(BremloSyslogPeer, TheStatusLineOfBothPlugsReachesASocatUdpListener) {
    // Chosen before anything else, because the configuration, socat and the probe below must all
    // name the same port.
    const auto port = freeUdpPort();
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"System/Syslog/Enable", true},
                         {"System/Syslog/Host", "127.0.0.1"},
                         {"System/Syslog/Port", port},
                         {"System/Syslog/Protocol", "UDP"}});
    // socat appends what it receives here, and the test reads the file again and again. In its
    // command, exec replaces the shell by socat, so the signal from Child reaches socat itself.
    const auto received = framework::Paths::root() / "udp.txt";
    // One datagram per line of the file; socat stays until the test ends.
    Child socat({"sh", "-c", "exec socat -u UDP4-RECV:" + std::to_string(port) + ",bind=127.0.0.1 OPEN:" + received.string() +
                                 ",creat,append"});
    // socat is up once its socket is bound: a second bind fails.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return [&] {
        // The wait matters because UDP does not resend: a status line sent before socat listens
        // would be lost. Each probe closes its socket at once, or it would hold the port that
        // socat needs.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
        ::close(fd);
        return taken;
    }(); }, 10.0)) << "socat did not bind";
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    // The first beat goes at once (maybe before the plugs reported), the next a minute later.
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        // Both names must appear in the form of one status line, Plug0 first and Plug1 after a
        // semicolon. With steps of 0.5 s, the minute to the second beat passes in about 120
        // rounds.
        const std::string text = slurp(received);
        return text.find("INFO: Plug0: ") != std::string::npos && text.find("; Plug1: ") != std::string::npos;
    }, 30.0, 0.5)) << slurp(received);
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// The reading goes the whole way round: plug values from the control root into the server's
// registers, over TCP to the client, and back into named values through the layout in Hollin.
TEST(BremloModbusPeer, HollinOverWendrikReadsTheChargePointAndPlugBlocks) {
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"Dispenser/Modbus/Enable", true},
                         {"Dispenser/Modbus/Wordorder", "LittleEndian"}});
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_NE(aux->modbusServer(), nullptr);
    // Only the word order is configured; the byte order stays big-endian, as is usual for Modbus.
    // A 32-bit 1234, 0x000004D2, then goes out as the registers 0x04D2 and 0x0000.
    EXPECT_EQ(aux->modbusServer()->wordOrder(), utils::Endian::Little);
    EXPECT_EQ(aux->modbusServer()->byteOrder(), utils::Endian::Big);
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    auto& cpc = *aux->chargePointController();
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        const auto p0 = cpc.getPlugValues("Plug0");
        return p0 && p0->genericControllerState == domain::PlugValues::S_READY && cpc.getPlugValues("Plug1");
    }, 20.0));

    auto hub = std::make_shared<energymetering::Hollin>();
    // The client gets the same two orders as the server. With another word order, values wider
    // than one register would be read with their halves swapped.
    auto client = std::make_shared<utils::Wendrik>(bench.loop, hub, "127.0.0.1", aux->modbusServer()->port(), 1,
                                                   utils::Endian::Big, utils::Endian::Little);
    bool done = false;
    bool fetched = false;
    // The coroutine takes what it needs as parameters, because these are kept in its frame;
    // captures would belong to the lambda, a temporary that is gone before the task ends. The two
    // flags are references to the test's locals, declared before the task.
    auto task = framework::Task::create(bench.loop, [](std::shared_ptr<utils::Wendrik> c, std::shared_ptr<energymetering::Hollin> h,
                                                       bool& ok, bool& finished) -> boost::asio::awaitable<void> {
        auto connect = c->connect();
        if (co_await std::move(connect)) {
            auto pass = c->getData(h->ranges());
            ok = co_await std::move(pass);
        }
        // Set on success and failure alike, so the wait below ends quickly when the connection
        // fails, and the separate assertion on fetched tells the two apart.
        finished = true;
    }(client, hub, fetched, done), "ModbusReadBack");
    ASSERT_TRUE(runUntil(bench.loop, [&] { return done; }, 20.0));
    ASSERT_TRUE(fetched);
    // Looks up an element by the name the layout gives it, from the pass just fetched.
    const auto value = [&](const char* name) { return client->getElementValue(name); };
    EXPECT_EQ(value("chargePointLayoutVersion"), 1);
    EXPECT_EQ(value("chargePointReady"), 1);
    EXPECT_EQ(value("chargePointNumberOfPlugs"), 2);
    // The serial is configured as the text "1234" and read back as a number.
    EXPECT_EQ(value("chargePointSerialNumber"), 1234);
    // The expected code comes from the server's own mapping, so these two lines check the
    // transport and not the mapping.
    EXPECT_EQ(value("plug0State"), utils::ModbusServer::plugStateCode(cpc.getPlugValues("Plug0")->genericControllerState));
    EXPECT_EQ(value("plug1State"), utils::ModbusServer::plugStateCode(cpc.getPlugValues("Plug1")->genericControllerState));
    // Pins the mapping itself: Plug0 was waited for in S_READY, and that state must read as 0.
    EXPECT_EQ(value("plug0State"), 0);
    // No third plug: its block reads zeros.
    EXPECT_EQ(value("plug2State"), 0);
    EXPECT_EQ(value("plug2ActivePower"), 0.0);
    // Closes the connection while the server at its other end still exists, before either root is
    // torn down.
    client->disconnect();
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// Two plugs on Modbus TCP meters, a Herholdt and a HerholdtMid, each served by a pymodbus server
// with the meter's register image: each plug's readings reach its charge controller in the
// control process.
TEST(BremloMeterPeer, TheReadingsOfTwoModbusMetersReachTheirChargeControllers) {
    // startPymodbus fills these in. The servers must run before the bench is made, since the ports
    // become part of the configured meter addresses.
    int selvanePort = 0;
    int pirrowPort = 0;
    auto selvaneServer = utils::testing::startPymodbus("selvane_image_bb.txt", 0, selvanePort);
    auto pirrowServer = utils::testing::startPymodbus("pirrow_image_bb.txt", 0, pirrowPort);
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "kav410&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"Dispenser/Plugs/Plug0/MeterAddress", "127.0.0.1:" + std::to_string(selvanePort) + ":>1:Herholdt"},
                         {"Dispenser/Plugs/Plug1/MeterAddress",
                          "127.0.0.1:" + std::to_string(pirrowPort) + ":>2:HerholdtMid"}});
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    // One uplink for each plug with a meter address.
    ASSERT_EQ(aux->uplinks().size(), 2u);
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    // Finds a plug by name, so the test does not rely on the order of the list. An unknown name
    // throws, and so does the cast when the plug is not a simulated one.
    const auto controller = [&](const std::string& plug) -> sim::SimChargeController& {
        for (const auto& p : *bench.root->plugs())
            if (p->plugName() == plug) return dynamic_cast<sim::SimChargeController&>(*p);
        throw std::out_of_range(plug);
    };
    // A controller has no readings until its meter's first pass has come through the hub. Both are
    // waited for, since the checks below dereference them.
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        return controller("Plug0").meterReadings() && controller("Plug1").meterReadings();
    }, 20.0)) << selvaneServer->output() << pirrowServer->output();

    struct Case {
        const char* plug;
        const char* expected;
    } cases[] = {{"Plug0", "quimber_expected.json"}, {"Plug1", "pirrow_expected.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plug);
        std::map<std::string, double> published;
        // Entries without a numeric value are left out: get<double>() would throw on them, and no
        // phase value can be summed from them.
        for (const auto& entry : utils::testing::loadModbusTestData(c.expected))
            if (entry["published"].is_number()) published[entry["name"].get<std::string>()] = entry["published"].get<double>();
        // A reference into the controller, not a copy. It holds for this round because the loop
        // does not run during the checks.
        const auto& readings = *controller(c.plug).meterReadings();
        EXPECT_EQ(readings.plugName, c.plug);
        // A phase value may be made up of several of the meter's fields, so the expected number is
        // their sum. A field missing from the test data throws through at() instead of counting as
        // zero.
        const auto sumOf = [&](const std::vector<const char*>& names) {
            double sum = 0.0;
            for (const char* name : names) sum += published.at(name);
            return sum;
        };
        // The getter table is shared with other tests: row 0 gives the fields for the current, row
        // 1 for the voltage and row 4 for the imported energy, each with one list for each phase.
        for (int phase = 0; phase < 3; ++phase) {
            EXPECT_DOUBLE_EQ(readings.current.at(phase), sumOf(energymetering::testing::GETTERS[0].fields[phase]));
            EXPECT_DOUBLE_EQ(readings.voltage.at(phase), sumOf(energymetering::testing::GETTERS[1].fields[phase]));
            EXPECT_DOUBLE_EQ(readings.activeEnergyImport.at(phase),
                             sumOf(energymetering::testing::GETTERS[4].fields[phase]));
        }
        // The phase currents are the plug's AC currents.
        EXPECT_DOUBLE_EQ(controller(c.plug).simulation().values(c.plug).ACCurrentInput2, readings.current[1]);
    }
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// The display's page shows the screens the charge point controller asked for; ButtonEvent
// records of the display are its keys (down moves the focus, start pushes the focused plug's
// start button), and curl sees the page follow.
TEST(BremloDisplayPeer, ButtonRecordsMoveTheFocusAndCurlSeesTheDisplaysPage) {
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"Device/Type", "drevis&charge"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}}});
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    // One display serves both plugs, which is why it needs a focus.
    ASSERT_EQ(aux->hmi().size(), 1u);
    const auto port = aux->displayPages()->port(0);
    ASSERT_TRUE(port);
    bench.root = buildControlRoot(bench, aux->hubServer()->port());
    auto& display = *aux->hmi()[0];
    // The screens arrive from the charge point controller some time after the display is up. Keys
    // sent before both plugs are listed could not move the focus as the test expects.
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        return display.ready() && display.plugs().size() == 2 &&
               display.screenOf("Plug0") == domain::PlugValues::S_READY;
    }, 20.0)) << display.page(0);
    EXPECT_EQ(display.getFocusedPlug(), "Plug0");

    // The first record is for a display that is not this one and must be dropped. The second moves
    // the focus from Plug0 to Plug1, and the third pushes start there.
    bench.device.send(domain::ButtonEvent{.display = 1, .event = domain::ButtonEvent::E_HMI_BUTTON_1});
    bench.device.send(domain::ButtonEvent{.display = 0, .event = domain::ButtonEvent::E_HMI_BUTTON_1});
    bench.device.send(domain::ButtonEvent{.display = 0, .event = domain::ButtonEvent::E_HMI_BUTTON_2});
    // This one log line shows that both keys worked and in the right order: without the move, the
    // button would have been pushed on Plug0.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->count("Button START_BUTTON pushed on Plug1") == 1; }, 20.0));
    // The record of another display moved nothing.
    EXPECT_EQ(display.getFocusedPlug(), "Plug1");

    // The page is served by the same loop that the test drives, so curl has to run beside a moving
    // loop; a blocking call would never get its answer.
    const auto page = runPeer(bench.loop, framework::Paths::root(),
                              {"curl", "-s", "-S", "--max-time", "10", "http://127.0.0.1:" + std::to_string(*port) + "/"});
    EXPECT_EQ(page.exitCode, 0);
    EXPECT_THAT(page.out, testing::HasSubstr("<title>Display 0</title>"));
    // The expected text is taken from the display itself, so the check is that the page shows the
    // display's current screen. A plug without the focus has neither class nor arrow.
    EXPECT_THAT(page.out, testing::HasSubstr("<tr><td>Plug0</td><td>" + display.text(display.screenOf("Plug0")) + "</td></tr>"));
    // Only the start of the row is compared, because Plug1's screen may change after its start
    // button was pushed.
    EXPECT_THAT(page.out, testing::HasSubstr("<tr class=\"focused\"><td>&#9654; Plug1</td><td>"));
    const auto missing = runPeer(bench.loop, framework::Paths::root(),
                                 {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                  "http://127.0.0.1:" + std::to_string(*port) + "/other"});
    EXPECT_EQ(missing.out, "404");
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// A graphical display's page serves the images taken over at start by their plain file names:
// curl gets an image with its type; a path out of the image folder, a link and another kind are
// not found.
TEST(BremloDisplayPeer, AGraphicalDisplaysPageServesItsImagesAndNothingBesideThem) {
    OstrivelBench bench(Json{{"Device/Type", "tavish&charge 6"}});
    const auto root = bench.configPath().parent_path();
    // The files are laid out before construct(), which takes the uploads over. summer.png takes
    // that way, while secret.png lies directly in the image folder, outside the folder of any
    // kind.
    framework::writeFileAtomic(root / "data/uploads/images/Promotion/summer.png", "PNG-bytes");
    framework::writeFileAtomic(root / "data/images/secret.png", "secret");
    std::filesystem::create_directories(root / "data/images/WhiteLabel");
    // The link has a plain file name inside a kind's own folder, so neither the name nor the
    // folder gives it away; only its being a link does.
    std::filesystem::create_symlink(root / "data/images/secret.png",
                                    root / "data/images/WhiteLabel/link.png");
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(
        bench.loop, auxInfo, bench.office,
        BremloOptions{
            .configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_NE(aux->imageResources(), nullptr);
    // The list holds what was taken over from the uploads, under the plain file name.
    EXPECT_EQ(aux->imageResources()->images(ReadResourceServer::PROMOTION),
              std::vector<std::string>{"summer.png"});
    const auto port = aux->displayPages()->port(0);
    ASSERT_TRUE(port);
    // --path-as-is stops curl from resolving "/../" itself, so the server gets the path as
    // written. The status and type follow the body on a line of their own, which gives
    // "PNG-bytes\n200 image/png" for the good image.
    const auto get = [&](const std::string& path) {
        return runPeer(bench.loop, framework::Paths::root(),
                       {"curl", "-s", "--path-as-is", "--max-time", "10", "-w",
                        "\n%{http_code} %{content_type}",
                        "http://127.0.0.1:" + std::to_string(*port) + path})
            .out;
    };
    EXPECT_EQ(get("/images/Promotion/summer.png"), "PNG-bytes\n200 image/png");
    // The ways out of the folder, one each: a parent step in plain form, the same with an encoded
    // slash, the link, an unknown kind, and a file named without a kind.
    for (const char* path :
         {"/images/Promotion/../secret.png", "/images/Promotion/..%2Fsecret.png",
          "/images/WhiteLabel/link.png", "/images/Other/summer.png", "/images/secret.png"}) {
        SCOPED_TRACE(path);
        const auto out = get(path);
        EXPECT_THAT(out, testing::EndsWith("404 text/plain; charset=utf-8"));
        // Stricter than a check for the file's content: some of the paths contain the word too, so
        // an answer that merely repeated the path would fail as well.
        EXPECT_THAT(out, testing::Not(testing::HasSubstr("secret")));
    }
    // No control root was built in this test, so only the auxiliary root has to go before the
    // bench.
    aux.reset();
    bench.loop.runReady();
}

}  // namespace
