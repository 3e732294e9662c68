// The host with the real stack on a link of its own: each test first moves into a private
// network namespace of its own (unshare, as `unshare -n` does; children such as `ip` and `pev`
// inherit it, and it goes with its last user), where it makes two veth pairs without duplicate
// address detection: h0 (the charger's modem interface, fe80::1) to m0 (the modem's host port and the
// vehicle's IP side, fe80::2), and w0 (the modem's power-line side) to p0 (plc-utils' `pev`, the
// vehicle). SimPlcModem pumps frames between m0 and w0 as the two modems would. The sockets are
// made as the hardware initializer makes them. Real time, bounded; skipped (with the reason)
// without root or pev.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostFixture.hpp"
#include "VehicleDriver.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/PlugAction.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "domain/WebCommandMessages.hpp"
#include "framework/logging/Logger.hpp"
#include "exi/generated/ExiIso.hpp"
#include "exi/generated/ExiDin.hpp"
#include "sim/ev/EvTransport.hpp"
#include "sim/ev/SimEv.hpp"
#include "sim/homeplug/SimPlcModem.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"
#include "vehiclelink/transport/HomePlugSocket.hpp"

// POSIX leaves it to the program to declare this variable. startPev hands it on, so pev runs with
// the test's own environment.
extern char** environ;

namespace vehiclelink {
namespace {

using namespace vltest;
namespace fs = std::filesystem;
// Encrypts the key file, goes to the host in the reload message and is searched for in the log. It
// also stands unquoted in a shell command, so it must contain no blanks or characters special to
// the shell.
constexpr const char* kPassphrase = "link-test-phrase";

// Runs the command through the shell and drops its output. Zero means that the command ran and
// reported success, so callers compare the result with zero.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A file that cannot be opened gives an empty string and no error, so a caller sees the lack of
// output in its own checks.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two lower-case digits for each byte, high half first, so 0x0A becomes "0a". The result is
// compared with log lines by plain search, so case and width matter.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Frames from the host leave on h0 and arrive on m0, where hostPort gives them to the modem, which
// sends to the vehicle through wirePort on w0. The way back is the mirror of this. The bench and
// the parts on its loop are pointers because SetUp can make them only after the move into the new
// namespace.
struct Link : ::testing::Test {
    // Read by SetUp when it makes the bench. A derived fixture therefore has to change it in its
    // constructor, as PlugAndChargeLink does.
    framework::Loop::Mode mode = framework::Loop::Mode::Real;
    std::unique_ptr<HostBench> bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    domain::PelkPlugData plug;
    std::unique_ptr<cpctest::LogCapture> log;
    std::unique_ptr<sim::SimPlcModem> modem;
    std::unique_ptr<HomePlugSocket> hostPort, wirePort;
    // The descriptors are kept beside the ports because the fixture closes them itself, after the
    // ports that use them are gone. The value -1 means not opened.
    int hostPortFd = -1, wirePortFd = -1;
    std::unique_ptr<Tesmaro> host;
    // The process id of a running pev, or -1 when there is none to end or wait for.
    pid_t pev = -1;
    fs::path pevDir;

    void SetUp() override {
        // A skip leaves SetUp here. The test body is then not run, but TearDown still is, so it
        // has to cope with members that were never set.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
        if (run("command -v pev") != 0 || run("command -v ip") != 0) GTEST_SKIP() << "pev or ip is not installed";
        // Root must be able to make one (CI runs as root): a failure, never a skip.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << std::strerror(errno);
        // A new network namespace starts with nothing but a loopback interface that is down, so
        // loopback is brought up and both pairs are made here. The hardware addresses are fixed
        // because the modem below is given the one of h0.
        for (const char* c :
             {"ip link set lo up", "ip link add h0 type veth peer name m0", "ip link add w0 type veth peer name p0",
              "ip link set h0 address 02:00:00:00:00:10", "ip link set m0 address 02:00:00:00:00:20"}) {
            ASSERT_EQ(run(c), 0) << c;
        }
        // Automatic addresses are turned off before the links come up, since the kernel would
        // assign a link-local address at that moment. The addresses set below are then the only
        // ones, and the tests can compare with fe80::1.
        for (const char* i : {"h0", "m0", "w0", "p0"}) {
            ASSERT_EQ(run(std::string("ip link set ") + i + " addrgenmode none"), 0);
            ASSERT_EQ(run(std::string("ip link set ") + i + " up"), 0);
        }
        // Without nodad the address would stay tentative for a while, and a socket could not be
        // bound to it during that time.
        ASSERT_EQ(run("ip -6 addr add fe80::1/64 dev h0 nodad"), 0);
        ASSERT_EQ(run("ip -6 addr add fe80::2/64 dev m0 nodad"), 0);

        bench = std::make_unique<HostBench>(mode);
        log = std::make_unique<cpctest::LogCapture>(std::vector<std::string>{"Tesmaro-h0", ""});
        plug.name = "Plug1";
        plug.qcaInterface = "h0";
        plug.hpgpSocket = std::make_shared<domain::SocketHandle>(HomePlugSocket::createSocket("h0"));
        plug.udpSocket = std::make_shared<domain::SocketHandle>(HalvekUDPServer::createSocket("h0"));
        plug.tcpSocket = std::make_shared<domain::SocketHandle>(HalvekTCPServer::createSocket("h0"));
        plug.tlsSocket = std::make_shared<domain::SocketHandle>(HalvekTCPServer::createSocket("h0"));

        hostPortFd = HomePlugSocket::createSocket("m0");
        wirePortFd = HomePlugSocket::createSocket("w0");
        // The two functions passed here use hostPort and wirePort, which do not exist yet. That
        // works because they are called when a frame arrives, which takes a turn of the loop, and
        // by then both ports are made.
        modem = std::make_unique<sim::SimPlcModem>(
            std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 0x10},
            [this](const sim::SimPlcModem::Frame& f) { hostPort->sendBlocking(f); },
            [this](const sim::SimPlcModem::Frame& f) { wirePort->sendBlocking(f); });
        hostPort = std::make_unique<HomePlugSocket>(bench->loop, hostPortFd,
                                                    [this](std::span<const std::uint8_t> f) { modem->fromHost(f.data(), f.size()); });
        wirePort = std::make_unique<HomePlugSocket>(bench->loop, wirePortFd,
                                                    [this](std::span<const std::uint8_t> f) { modem->fromWire(f.data(), f.size()); });
        pevDir = bench->dir.path() / "pev";
        fs::create_directories(pevDir);
    }

    // Also runs after a skipped or half-finished SetUp, hence the tests for null and for negative
    // values. The host goes first, then the ports, and the descriptors are closed last because the
    // ports still refer to them.
    void TearDown() override {
        if (pev > 0) {
            ::kill(pev, SIGKILL);
            ::waitpid(pev, nullptr, 0);
        }
        host.reset();
        hostPort.reset();
        wirePort.reset();
        if (hostPortFd >= 0) ::close(hostPortFd);
        if (wirePortFd >= 0) ::close(wirePortFd);
        // The condition is never true, so the loop turns for the full 0.05 s. That gives tasks
        // ended by the resets above a chance to finish before the bench is destroyed.
        if (bench) bench->loop.runUntil([] { return false; }, 0.05);
        // The namespace and its links go with this test's last user of them.
    }

    // Separate from SetUp so that a test can first set the configuration and write the
    // certificates. No library is named here, so the host takes its default one, the real stack.
    void build() {
        host = std::make_unique<Tesmaro>(bench->environment, controller, bench->config, plug, qca,
                                         TesmaroOptions{.certificateFolder = bench->dir.path() / "v2g"});
    }

    void startPev() {
        // The stream is a temporary that closes at the end of this statement, so the profile is
        // completely written before pev starts and reads it.
        std::ofstream(pevDir / "pev.ini") << "[default]\n"
                                          << "vehicle identifier = 0000000000000000000000000000000000\n"
                                          << "network membership key = 50D3E4933F855B7040784DF815AA8DB7\n"
                                          << "network identifier = B0F2E695666B03\n"
                                          << "attenuation threshold = 40\n"
                                          << "msound pause = 20\n"
                                          << "charge time = 1\n"
                                          << "settle time = 0\n";
        const std::string out = (pevDir / "pev.out").string();
        const std::string profile = (pevDir / "pev.ini").string();
        std::vector<std::string> args{"pev", "-i", "p0", "-p", profile, "-s", "default", "-t", "3000"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order they are added. Standard output goes to the
        // file first, and the next action makes standard error a copy of it, so both end up in
        // pev.out.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The pointers lead into the strings of args, so args must stay alive and unchanged until
        // the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&pev, "pev", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Asks without blocking, so it can serve as the condition of a running loop. Once the process
    // has ended this call has also collected it, and pev goes back to -1 so that TearDown does not
    // signal an id that the system may have given to another process.
    bool pevExited() {
        if (pev <= 0) return true;
        if (::waitpid(pev, nullptr, WNOHANG) == pev) {
            pev = -1;
            return true;
        }
        return false;
    }

    std::optional<sim::SdpAnswer> discover(uint8_t security) {
        // The outer optional says that the task has finished and the inner one whether an answer
        // came. It is shared because the task could still write to it after this function had
        // given up waiting.
        auto result = std::make_shared<std::optional<std::optional<sim::SdpAnswer>>>();
        // The values are passed as parameters and not captured. The lambda is a temporary that is
        // gone after this statement, while the parameters live on in the coroutine's own frame.
        auto body = [](framework::Loop& loop, uint8_t sec,
                       std::shared_ptr<std::optional<std::optional<sim::SdpAnswer>>> out) -> boost::asio::awaitable<void> {
            auto answer = co_await sim::discoverSecc(loop, "ff02::1%m0", HalvekUDPServer::SDP_PORT, sec, 3.0);
            *out = answer;
        }(bench->loop, security, result);
        auto task = framework::Task::create(bench->loop, std::move(body), "sdp");
        // The request has a limit of 3 s of its own, so the 10 s here only end a task that hangs.
        EXPECT_TRUE(bench->loop.runUntil([&] { return result->has_value(); }, 10.0));
        // Folds the two levels into one: a task that did not finish and a request without an
        // answer both come back as an empty result.
        return result->value_or(std::nullopt);
    }
};

TEST_F(Link, SlacWithPevThenDiscoveryByMulticast) {
    framework::getLogger("Tesmaro-h0")->setLevel(framework::LogLevel::Debug);  // frames in the log too
    build();
    startPev();
    // The host, the modem and both ports live on this loop, so it has to keep turning while pev
    // runs. Simply waiting for the process would stop the frames it needs.
    const bool ended = bench->loop.runUntil([&] { return pevExited(); }, 45.0);
    // Put back before the first assertion, because a failing one leaves the test and would
    // otherwise leave the logger at debug level.
    framework::getLogger("Tesmaro-h0")->setLevel(framework::LogLevel::Info);
    const std::string output = slurp(pevDir / "pev.out");
    ASSERT_TRUE(ended) << output;
    EXPECT_NE(output.find("MatchedState: Charging"), std::string::npos) << output;

    // The vehicle took the charger's key: the modems' link is up.
    ASSERT_TRUE(modem->hostNmk());
    EXPECT_TRUE(modem->linkUp()) << output;
    // An association may be started more than once before it matches, so at least one start is
    // enough, while exactly one finish is demanded.
    int starts = 0;
    for (const auto& e : controller.events) starts += e == ChargeControllerEvent::E_START_SLAC;
    EXPECT_GE(starts, 1);
    EXPECT_EQ(std::count(controller.events.begin(), controller.events.end(), ChargeControllerEvent::E_SLAC_FINISHED), 1);
    // The log cuts the source to ten characters, so the full callback name must not appear in it.
    EXPECT_EQ(log->count("StartAttenCharInd;"), 0u) << "the source is cut to 10 characters";
    EXPECT_GE(qca.started, 1);
    // Only the last report has to be a success, as earlier attempts may have failed.
    EXPECT_EQ(qca.finished.back(), true);
    EXPECT_TRUE(host->stCC.bSlacSuccesfull);
    EXPECT_GE(modem->linkStatusRequests(), 1) << "the first poll at once";
    EXPECT_GE(qca.linkStatusAnswers(), 1) << "and answered";
    // The key in the form it would have in a logged frame. The frames were logged during this
    // test, so the search covers lines that would show it if the masking failed.
    const std::string key = hex(modem->hostNmk()->data(), 16);
    for (const auto& line : log->lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    EXPECT_TRUE(log->has("Eth       ;Received;")) << "frames were logged, keys masked";

    // SECC discovery by multicast on the link: the 28-byte answer names the TCP server.
    const auto answer = discover(0x10);
    ASSERT_TRUE(answer);
    // The address carries the zone m0 because the vehicle's side sees it through that interface.
    // The host reports its own address without a zone.
    EXPECT_EQ(answer->address, "fe80::1%m0");
    EXPECT_EQ(answer->port, host->tcpServer().getPort());
    EXPECT_EQ(answer->security, 0x10);
    EXPECT_EQ(host->ipAddress(), "fe80::1");
}

TEST_F(Link, DiscoveryNamesTheTlsServerOnceItsCertificatesLoaded) {
    security::testing::TestPki pki{bench->dir.path() / "pki"};
    const auto root = pki.makeCa({.commonName = "V2G Root CA"});
    const auto secc = pki.makeLeaf({.commonName = "SECC"}, root);
    const fs::path folder = bench->dir.path() / "v2g";
    fs::create_directories(folder);
    std::ofstream(folder / "seccChain.pem") << secc.certPem;
    std::ofstream(folder / "v2gRoot.pem") << root.certPem;
    // Writes the key again in encrypted form, so that the host can load it only with the
    // passphrase from the reload message.
    ASSERT_EQ(run("openssl pkey -in '" + secc.keyFile.string() + "' -aes256 -passout pass:" + kPassphrase + " -out '" +
                  (folder / "seccKey.pem").string() + "'"),
              0);
    // Plug and Charge makes the host create a TLS server, and it has to be set before build()
    // because the constructor decides on this.
    bench->set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
    build();
    // The vehicle asks for TLS, but the server has no certificates yet. The answer therefore names
    // plain TCP, with 0x10 and the TCP port, though a TLS server already exists.
    auto answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x10) << "no TLS before the certificates";
    EXPECT_EQ(answer->port, host->tcpServer().getPort());

    bench->router.send(domain::TriggerPnCCertificatesReloadMsg{.seccPrivateKeyPassphrase = kPassphrase});
    // Loading takes turns of the loop. Both conditions are needed: the server must be ready and
    // the certificate manager must be there.
    ASSERT_TRUE(bench->loop.runUntil([&] { return host->_tlsServerIsReady() && host->certificateManager(); }, 10.0));
    answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x00);
    EXPECT_EQ(answer->port, host->tlsServer()->getPort());
    // The passphrase went through the router in a message, so the log is searched to make sure
    // that no line repeats it.
    for (const auto& line : log->lines()) EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
}

// A Plug & Charge session on the link, the host on virtual time (the vehicle stepped by
// VehicleDriver, its sockets real): certificates loaded by the reload trigger, SDP for TLS by
// multicast, the ISO 15118-2 handshake over TLS, Contract and the certificate service offered,
// the contract chain verified locally, the central side's Accepted, the signed AuthorizationReq
// answered Finished, charging, session stop and the protocol end at the controller.
struct PlugAndChargeLink : Link {
    // The base class reads the mode in SetUp, which runs after the constructors, so this is early
    // enough.
    PlugAndChargeLink() { mode = framework::Loop::Mode::Virtual; }

    std::optional<security::testing::TestPki> pki;
    std::optional<security::testing::PlugAndChargePki> pnc;
    std::optional<VehicleDriver> driver;
    // Declared before the vehicle, which is built on it, so that the vehicle is destroyed first.
    // These members go before those of the base class, whose loop they use.
    std::unique_ptr<sim::EvStreamLink> stream;
    std::unique_ptr<sim::SimEv> ev;

    // A contract whose certificate names `certificateEmaid`, the vehicle claiming `claimedEmaid`
    // in PaymentDetailsReq: driven until the vehicle is done (true) or the driver gives up.
    // The central side answers Accepted for the contract id the host kept.
    bool runContractSession(const std::string& certificateEmaid, const std::string& claimedEmaid) {
        pki.emplace(bench->dir.path() / "pki");
        pnc.emplace(*pki, certificateEmaid);
        pnc->writeSeccFolder(bench->dir.path() / "v2g", kPassphrase);
        bench->set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
        // With central validation off, the host has to verify the contract chain itself, against
        // the root certificate in its folder.
        bench->set("OCPP/ConfigurationParameters/CentralContractValidationAllowed", false);
        build();
        driver.emplace(bench->loop, 0.02);
        bench->router.send(domain::TriggerPnCCertificatesReloadMsg{.seccPrivateKeyPassphrase = kPassphrase});
        if (!driver->waitFor([&] { return host->_tlsServerIsReady() && host->certificateManager(); })) return false;

        // The same request as in discover(), but on virtual time the driver has to turn the loop,
        // so the wait goes through it.
        auto sdp = std::make_shared<std::optional<std::optional<sim::SdpAnswer>>>();
        auto body = [](framework::Loop& loop,
                       std::shared_ptr<std::optional<std::optional<sim::SdpAnswer>>> out) -> boost::asio::awaitable<void> {
            auto answer = co_await sim::discoverSecc(loop, "ff02::1%m0", HalvekUDPServer::SDP_PORT, 0x00, 3.0);
            *out = answer;
        }(bench->loop, sdp);
        auto task = framework::Task::create(bench->loop, std::move(body), "sdp");
        if (!driver->waitFor([&] { return sdp->has_value(); })) return false;
        const auto answer = sdp->value_or(std::nullopt);
        EXPECT_TRUE(answer);
        // ASSERT macros return without a value and cannot be used in a function that returns bool.
        // The check above records the failure and this line leaves.
        if (!answer) return false;
        EXPECT_EQ(answer->address, "fe80::1%m0");
        EXPECT_EQ(answer->security, 0x00);
        EXPECT_EQ(answer->port, host->tlsServer()->getPort());

        // The vehicle takes the stream in its constructor, so the stream has to exist first. Until
        // then ev is null, and the callback tests for that.
        stream = std::make_unique<sim::EvStreamLink>(bench->loop, answer->address, answer->port,
                                                     sim::v2gTlsContext(pnc->v2gRoot.certFile.string()),
                                                     [this](const uint8_t* d, size_t n) {
                                                         if (ev) ev->onBytes(d, n);
                                                     });
        // The first certificate of the chain is the contract's own and the other two are the ones
        // that link it to the root, which is how they are handed to the vehicle below.
        const auto chain = pnc->contractChain();
        ev = std::make_unique<sim::SimEv>(bench->loop, *stream,
                                          sim::SimEvConfig{.protocol = sim::SimEvConfig::Protocol::Iso,
                                                           .contract = true,
                                                           .contractCertificate = chain[0],
                                                           .subCertificates = {chain[1], chain[2]},
                                                           .contractKey = security::testing::ecPrivateKey(pnc->contract),
                                                           .emaid = claimedEmaid,
                                                           .currentDemandCycles = 5,
                                                           .thinkTime = 0.02});
        // The central side answers the contract's status once the host kept a contract id; the
        // charge controller authorizes on Accepted, hands over the schedules and ends the
        // insulation test.
        controller.values.MeasuredDCVoltageExtern = 400;
        auto heard = [this](ChargeControllerEvent e) {
            return std::find(controller.events.begin(), controller.events.end(), e) != controller.events.end();
        };
        // Called again and again while the driver runs, also by waits after this function has
        // returned, so it holds a copy of heard and not a reference to a local. statusSent is kept
        // between the calls and lets the status go out once.
        driver->onTurn = [this, heard, statusSent = false]() mutable {
            if (!statusSent && !host->stPEV.pevContractId.empty()) {
                bench->router.send(domain::AuthorizeCertificateStatusMsg{.idTag = host->stPEV.pevContractId,
                                                                         .certificateStatus = "Accepted"});
                statusSent = true;
            }
            // Plays the charge controller's part: the host stores the status, and the
            // authorization follows from it. A refused contract leaves the id empty, so no status
            // is sent and this stays undone.
            if (host->stCC.contractCertificateStatus == "Accepted") host->stCC.contractAuthDone = true;
            if (heard(ChargeControllerEvent::E_CHARGE_PARAMETER_DISCOVERY) &&
                host->stCC.chargeParameterDiscoveryDCProcess == 0) {
                // The schedule list is filled and exported before the process value is set to 1.
                // That value also keeps the step from running again, since the event stays in the
                // list.
                host->stEVSE.evseSAScheduleList = {SAScheduleTuple{1, {PMaxEntry{0, 86400, 150000}}}};
                host->exportSAScheduleList();
                host->stCC.chargeParameterDiscoveryDCProcess = 1;
            }
            if (heard(ChargeControllerEvent::E_CABLE_CHECK)) host->stCC.cableCheckProcess = 1;
        };
        ev->start();
        const bool ended = driver->drive(*ev, [&] { return ev->done(); }, [&] { return controller.events.size(); });
        if (!ended) {
            // On a time-out, the answers the vehicle got, as message id and response code, and the
            // whole log go into the failure text.
            std::string out = "answers:";
            for (const auto& [id, code] : ev->result().responses) out += " " + std::to_string(id) + "/" + std::to_string(code);
            for (const auto& l : log->lines()) out += "\n" + l;
            ADD_FAILURE() << out;
        }
        return ended;
    }
    // The response code of the vehicle's last answer of `element`; -1 when none came.
    int codeOf(std::uint16_t element) const {
        int code = -1;
        // Goes through the answers in the order they came and keeps the last match. An
        // authorization answered several times therefore gives the code of its final answer.
        for (const auto& [id, c] : ev->result().responses)
            if (id == element) code = c;
        return code;
    }
};

TEST_F(PlugAndChargeLink, AContractSessionOverTlsFromDiscoveryToSessionStop) {
    constexpr const char* emaid = "DEXYZC123456789";
    ASSERT_TRUE(runContractSession(emaid, emaid));
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
    EXPECT_TRUE(host->stCC.bSecurityEnabled);
    const auto& options = ev->result().paymentOptions;
    EXPECT_NE(std::find(options.begin(), options.end(), Exi_ISO_paymentOptionType_Contract), options.end());
    const auto& services = ev->result().serviceIds;
    EXPECT_NE(std::find(services.begin(), services.end(), 2), services.end()) << "the certificate service";
    EXPECT_EQ(codeOf(Exi_ISO_PaymentDetailsRes_ElementId), Exi_ISO_responseCodeType_OK);
    EXPECT_EQ(codeOf(Exi_ISO_AuthorizationRes_ElementId), Exi_ISO_responseCodeType_OK);
    // The vehicle was set to five cycles, so this count shows that charging ran its full course.
    EXPECT_EQ(ev->result().currentDemandCycles, 5);
    EXPECT_EQ(codeOf(Exi_ISO_SessionStopRes_ElementId), Exi_ISO_responseCodeType_OK);
    EXPECT_TRUE(log->has("ValidCertC;Local verification of contract certificate successful!"));
    EXPECT_TRUE(log->has("CerStatusM;received status: Accepted"));
    EXPECT_TRUE(log->has("ContractAu;Finished, signatureIncluded:True"));
    EXPECT_EQ(host->stPEV.pevContractCertificateChain, pnc->contractChain());
    // The vehicle can be done before the host has told its controller, so the driver turns a
    // little longer for this.
    EXPECT_TRUE(driver->waitFor([&] { return controller.protocolFinished == 1; })) << "the protocol end";
    for (const auto& line : log->lines()) EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
}

// The eMAID a vehicle claims is the one its contract certificate names: another driver's id
// under a vehicle's own valid contract (its signatures verify) gets no contract authorization.
TEST_F(PlugAndChargeLink, AClaimedContractIdThatTheCertificateDoesNotNameIsRefused) {
    // True means only that the vehicle reached an end in time, not that it charged. The outcome is
    // checked separately below.
    ASSERT_TRUE(runContractSession("DEXYZC123456789", "DEXYZC999999999"));
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Failed) << ev->result().step;
    EXPECT_EQ(codeOf(Exi_ISO_PaymentDetailsRes_ElementId), Exi_ISO_responseCodeType_FAILED_CertChainError);
    EXPECT_EQ(codeOf(Exi_ISO_AuthorizationRes_ElementId), -1) << "the vehicle ends at the refusal";
    EXPECT_EQ(ev->result().currentDemandCycles, 0);
    // The simulated central side waits for a stored contract id, so with this one empty it never
    // sends its Accepted.
    EXPECT_TRUE(host->stPEV.pevContractId.empty()) << "the claim is kept nowhere";
    EXPECT_TRUE(host->stPEV.pevContractCertificateChain.empty());
    EXPECT_EQ(host->stCC.setResponseCodeFailed, 1);
    EXPECT_FALSE(host->stCC.contractAuthDone);
    EXPECT_TRUE(log->has("PaymentDet;Sent FAILED_CertChainError to EV"));
}

// The certificate may write the eMAID with its separators; the vehicle's claim without them is
// the same contract.
TEST_F(PlugAndChargeLink, AContractIdWrittenWithSeparatorsInTheCertificateIsTheSameContract) {
    // Without its hyphens DE-XYZ-C12345678-9 reads DEXYZC123456789, which is what the vehicle
    // claims. The host has to compare the two in that form, and it keeps the id without
    // separators.
    ASSERT_TRUE(runContractSession("DE-XYZ-C12345678-9", "DEXYZC123456789"));
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
    EXPECT_EQ(codeOf(Exi_ISO_PaymentDetailsRes_ElementId), Exi_ISO_responseCodeType_OK);
    EXPECT_EQ(codeOf(Exi_ISO_AuthorizationRes_ElementId), Exi_ISO_responseCodeType_OK);
    EXPECT_EQ(ev->result().currentDemandCycles, 5);
    EXPECT_EQ(host->stPEV.pevContractId, "DEXYZC123456789");
}

// A whole DIN SPEC 70121 session on the link: SECC discovery by multicast, then the vehicle on
// a TCP connection to the charger's link-local address, with the simulated CCS charge
// controller on a simulated power unit behind the host.
TEST_F(Link, ADinSessionOverTcpOnTheLink) {
    bench->set("Dispenser/Plugs/Plug1/CcsImplementation", "DIN70121");
    sim::SimPowerUnit unit{bench->loop, sim::SimPowerUnitOptions{.readyDelay = 0.1, .ratedPower = 50000, .ratedCurrent = 125}};
    // This controller brings a host of its own, reached through charger.host(). The fixture's host
    // and its fake controller stay unused here.
    sim::SimCcsChargeController charger(bench->environment, bench->config, plug, qca, unit,
                                        sim::SimCcsOptions{.insulationTestTime = 0.2, .scheduleDelay = 0.05},
                                        TesmaroOptions{.certificateFolder = bench->dir.path() / "v2g"});
    charger.plugIn();
    // The plug's transaction runs, as the charge point controller's authenticated action says.
    bench->router.send(domain::PlugAction{.plug = "Plug1", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    // The authorization is awaited before discovery, so that the vehicle does not start its
    // session on a plug that is not yet authorized.
    ASSERT_TRUE(bench->loop.runUntil([&] { return charger.host().stCC.contractAuthDone; }, 5.0));
    const auto answer = discover(0x10);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->port, charger.host().tcpServer().getPort());
    // Declared before the link because the link's callback refers to it, but filled after it
    // because the vehicle needs the link. Bytes that arrive in between are dropped by the null
    // test.
    std::unique_ptr<sim::SimEv> ev;
    sim::EvStreamLink link(bench->loop, answer->address, answer->port, nullptr, [&ev](const uint8_t* d, size_t n) {
        if (ev) ev->onBytes(d, n);
    });
    ev = std::make_unique<sim::SimEv>(bench->loop, link,
                                      sim::SimEvConfig{.currentDemandCycles = 10, .thinkTime = 0.02, .timeoutFactor = 20});
    // The vehicle's switch sets the plug's control pilot.
    ev->onSwitch([&](bool closed) {
        bench->router.send(domain::CpStateMessage{.cpState = closed ? domain::CPStates::STATE_C : domain::CPStates::STATE_B,
                                                  .plugName = "Plug1"});
    });
    ev->start();
    ASSERT_TRUE(bench->loop.runUntil([&] { return ev->done(); }, 30.0)) << ev->result().step;
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
    EXPECT_EQ(ev->result().currentDemandCycles, 10);
    EXPECT_EQ(charger.host().stPEV.pevSessionId, ev->result().sessionId);
    EXPECT_EQ(charger.host().stPEV.pevID, "007DFA010203");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The zone that may follow the address is ignored.
    EXPECT_EQ(charger.host().tcpServer().getPeerName().rfind("fe80::2", 0), 0u) << charger.host().tcpServer().getPeerName();
    // Repeated answers of one kind in a row are reduced to one, so the ten answers to current
    // demand count once. PowerDelivery stands twice in the expected list because other answers lie
    // between its two uses.
    std::vector<uint16_t> ids;
    for (const auto& [id, code] : ev->result().responses)
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{Exi_SAP_supportedAppProtocolRes_ElementId, Exi_DIN_SessionSetupRes_ElementId,
                                          Exi_DIN_ServiceDiscoveryRes_ElementId, Exi_DIN_ServicePaymentSelectionRes_ElementId,
                                          Exi_DIN_ContractAuthenticationRes_ElementId,
                                          Exi_DIN_ChargeParameterDiscoveryRes_ElementId, Exi_DIN_CableCheckRes_ElementId,
                                          Exi_DIN_PreChargeRes_ElementId, Exi_DIN_PowerDeliveryRes_ElementId,
                                          Exi_DIN_CurrentDemandRes_ElementId, Exi_DIN_PowerDeliveryRes_ElementId,
                                          Exi_DIN_WeldingDetectionRes_ElementId, Exi_DIN_SessionStopRes_ElementId}));
    // The vehicle is done before the charger has wound down, so the loop turns until the
    // controller reports the end of charging.
    EXPECT_TRUE(bench->loop.runUntil([&] { return charger.getGenericState() == domain::PlugValues::S_CHARGING_END; }, 5.0));
    // The vehicle holds a reference to the link, and as the later local the link would be
    // destroyed first. Ending the vehicle here keeps that reference from outliving its target.
    ev.reset();
}

}  // namespace
}  // namespace vehiclelink
