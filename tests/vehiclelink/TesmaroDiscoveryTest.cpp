// The host with the real stack ("Pellinor.so") on loopback sockets: SECC discovery answers with
// the TCP or the TLS server as the vehicle asks and the TLS server allows, the application
// protocol handshake follows the plug's configuration, and the TLS server starts, reloads and
// falls back on its certificates (checked with openssl s_client). Virtual time; socket traffic
// is waited for in bounded real time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "HostFixture.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "framework/async/Task.hpp"
#include "sim/ev/EvTransport.hpp"
#include "sim/ev/SimEv.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "security/ContractCertificates.hpp"
#include "exi/generated/ExiDin.hpp"
#include "framework/util/FeatureFlags.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
namespace fs = std::filesystem;
using security::testing::IssuedCertificate;
using security::testing::TestPki;

const std::string kDin = ProtocolNamespace::DIN_MSG_DEF;
const std::string kIso = ProtocolNamespace::ISO_2_MSG_DEF;
// Goes without quotes into the shell command of SetUp(), so a new value must not contain spaces or
// characters the shell interprets. It should also be unusual enough not to turn up by chance, as
// logs and files are searched for it.
constexpr const char* kPassphrase = "Secc-Pass-7Q!x";

// Returns the status of std::system, 0 on success. The output is discarded, so a caller that needs
// it has to have the command write a file.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Binary, because it also reads DER files. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// There is no SetUp() here: a test first sets its configuration and then calls build(). The host
// is declared after the bench, the controller and the plug, so it is destroyed before them.
struct Discovery : ::testing::Test {
    HostBench bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    std::unique_ptr<LoopbackPlug> plug = std::make_unique<LoopbackPlug>("Plug1");
    cpctest::LogCapture log{{"Tesmaro-lo", ""}};
    std::unique_ptr<Tesmaro> host;
    fs::path certificates = bench.dir.path() / "v2g";

    void build() {
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug->plug, qca,
                                         TesmaroOptions{.certificateFolder = certificates});
        settle();
    }
    // Runs what is due now without moving virtual time, then the handlers that became ready by it.
    void settle() {
        bench.loop.advance(0.0);
        bench.loop.runReady();
    }
    // Waits in real time for socket traffic, at most the given seconds, and returns whether the
    // condition was met. Ready handlers run before each check, since the condition usually depends
    // on them. Tests that need timers to run out advance the loop themselves.
    template <class Pred>
    bool waitFor(Pred pred, double seconds = 10.0) {
        settle();
        return bench.loop.waitForIo([&] {
            bench.loop.runReady();
            return pred();
        }, seconds);
    }

    // Sends one discovery request to the plug's UDP socket and returns the answer, or nothing if
    // none came. A security of 0x00 asks for TLS, 0x10 for a plain connection; the answer uses the
    // same values.
    std::optional<sim::SdpAnswer> discover(uint8_t security) {
        // The outer optional tells whether the coroutine has finished, the inner one whether there
        // was an answer. It is shared, so the coroutine can still write to it if this function has
        // already given up waiting.
        auto result = std::make_shared<std::optional<std::optional<sim::SdpAnswer>>>();
        // The lambda captures nothing and takes all it needs as parameters. The closure is gone
        // after this statement while the coroutine still runs: parameters live in the coroutine's
        // frame, captures would not.
        auto body = [](framework::Loop& loop, uint16_t port, uint8_t sec,
                       std::shared_ptr<std::optional<std::optional<sim::SdpAnswer>>> out) -> boost::asio::awaitable<void> {
            auto answer = co_await sim::discoverSecc(loop, "::1", port, sec, 5.0);
            *out = answer;
        }(bench.loop, localPort(plug->plug->udpSocket->fd()), security, result);
        auto task = framework::Task::create(bench.loop, std::move(body), "sdp");
        // EXPECT and not ASSERT, as the function returns a value. After a timeout the outer
        // optional is empty and the caller gets no answer.
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }));
        return result->value_or(std::nullopt);
    }

    // A vehicle's handshake on the connection the answer names; the stack's response code.
    struct Handshake {
        // The vehicle works on the link, so the link is declared first and destroyed last.
        std::unique_ptr<sim::EvStreamLink> link;
        std::unique_ptr<sim::SimEv> ev;
    };
    // Connects as the answer says, offers the protocols and returns the response code, or nothing
    // after a recorded failure. The TLS context is used only if the answer names the TLS server.
    std::optional<int> handshake(const sim::SdpAnswer& answer, std::vector<sim::AppOffer> offers,
                                 std::shared_ptr<const net::TlsClientContext> tls = nullptr) {
        Handshake h;
        h.link = std::make_unique<sim::EvStreamLink>(bench.loop, answer.address, answer.port,
                                                     answer.security == 0x00 ? tls : nullptr,
                                                     [&h](const uint8_t* d, size_t n) {
                                                         // The link exists before the vehicle does, so bytes
                                                         // could arrive while there is no one to take them.
                                                         if (h.ev) h.ev->onBytes(d, n);
                                                     });
        h.ev = std::make_unique<sim::SimEv>(bench.loop, *h.link,
                                            sim::SimEvConfig{.offers = std::move(offers), .thinkTime = 3600});
        // With a think time of 3600 s and virtual time standing still, the vehicle does not go on
        // to the session after the handshake.
        h.ev->start();
        // A failed link ends the wait too, so that a refused connection is reported at once with
        // its error and not after the full timeout.
        const bool got = waitFor([&] { return !h.ev->result().responses.empty() || h.link->failed(); });
        std::optional<int> code;
        if (got && !h.ev->result().responses.empty()) {
            EXPECT_EQ(h.ev->result().responses.front().first, 203) << "the handshake response";
            code = h.ev->result().responses.front().second;
        } else {
            ADD_FAILURE() << "no handshake response: " << (h.link->failed() ? h.link->error() : std::string("silence"))
                          << " connected " << h.link->connected() << "\n" << [&] {
                                 std::string all;
                                 for (const auto& l : log.lines()) all += l + "\n";
                                 return all;
                             }();
        }
        // The vehicle goes before the link it uses. Settling afterwards lets the host notice the
        // closed connection before the test goes on.
        h.ev.reset();
        h.link.reset();
        settle();
        return code;
    }

    std::string targetNamespace() {
        // Zeroed, so that it reads as an empty string if the library writes nothing.
        char buffer[255] = {};
        host->library().QRXGetTargetNamespace(host->stackInstance(), buffer);
        return buffer;
    }
};

TEST_F(Discovery, HandshakeFollowsTheConfiguredProtocols) {
    struct Case {
        const char* name;
        std::string ccs;
        std::vector<sim::AppOffer> offers;
        int code;
        std::string chosen;
        std::string logPart;
    };
    // The last number is the vehicle's priority, repeated in the name; 1 is the most wanted. So
    // iso1 with din2 is a vehicle that prefers ISO, and iso2 with din1 one that prefers DIN.
    const sim::AppOffer din1{kDin, 2, 0, 1, 1}, iso2{kIso, 2, 0, 2, 2}, iso1{kIso, 2, 0, 2, 1}, din2{kDin, 2, 0, 1, 2};
    // The same offer of din1 and iso2 ends in ISO when the configuration puts ISO over DIN, and in
    // DIN with Auto, which follows the vehicle. A forced protocol the vehicle does not offer is
    // refused with code 2, and no namespace is chosen then.
    const std::vector<Case> cases{
        {"ISO over DIN prefers ISO", "ISO15118_Ed1 over DIN70121", {din1, iso2}, 0, kIso,
         "Prioritizing of: " + kIso + " (successful) "},
        {"ISO over DIN, DIN only", "ISO15118_Ed1 over DIN70121", {din1}, 0, kDin, "appProtCount: 1;Available"},
        {"DIN forced beats a better ISO", "DIN70121", {iso1, din2}, 0, kDin, "Forced set to: " + kDin + " (successful) "},
        {"ISO forced, DIN only: refused", "ISO15118_Ed1", {din1}, 2, "",
         "Tried to force " + kIso + ", but the car does not support this standard!!! "},
        {"Auto: the vehicle's priority", "Auto", {iso2, din1}, 0, kDin,
         "Available Protocols: [[2, '" + kIso + "', 2, 0], [1, '" + kDin + "', 2, 0]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.set("Dispenser/Plugs/Plug1/CcsImplementation", c.ccs);
        // build() alone would construct the new host while the old one still exists. The old one
        // is removed first, and before the plug it works on.
        host.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        // Cleared before build(), so that the first two events checked below belong to this row.
        controller.events.clear();
        log.clear();
        build();
        const auto answer = discover(0x10);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->address, "::1");
        EXPECT_EQ(answer->port, host->tcpServer().getPort());
        EXPECT_EQ(answer->security, 0x10);
        EXPECT_EQ(answer->transport, 0x00);
        EXPECT_EQ(handshake(*answer, c.offers), c.code);
        if (c.code == 0) {
            EXPECT_EQ(targetNamespace(), c.chosen);
        }
        // What the vehicle offered is recorded even if the handshake is refused.
        EXPECT_EQ(host->stPEV.supportedProtocols.size(), c.offers.size());
        EXPECT_TRUE(log.has(c.logPart)) << c.logPart;
        // Guards the two accesses by index. The discovery has to be reported before the protocol
        // request.
        ASSERT_GE(controller.events.size(), 2u);
        EXPECT_EQ(controller.events[0], ChargeControllerEvent::E_SECC_REQ);
        EXPECT_EQ(controller.events[1], ChargeControllerEvent::E_SUPPORTET_APP_REQ);
    }
}

// DIN SPEC 70121 has no FAILED_CertificateRevoked: a revoked contract is still answered FAILED.
// (Without the external-payment flag: DIN offers ExternalPayment all the same, and its selection
// is valid.)
TEST_F(Discovery, ARevokedContractFailsADinAuthorization) {
    bench.set("Dispenser/Plugs/Plug1/CcsImplementation", "DIN70121");
    build();
    host->stCC.contractAuthDone = true;
    const auto answer = discover(0x10);
    ASSERT_TRUE(answer);
    sim::EvStreamLink* linkPtr = nullptr;
    // Declared before the link, whose callback refers to it and checks it for null until the
    // vehicle is created.
    std::unique_ptr<sim::SimEv> ev;
    auto link = std::make_unique<sim::EvStreamLink>(bench.loop, answer->address, answer->port, nullptr,
                                                    [&ev](const uint8_t* d, size_t n) {
                                                        if (ev) ev->onBytes(d, n);
                                                    });
    linkPtr = link.get();
    ev = std::make_unique<sim::SimEv>(bench.loop, *linkPtr, sim::SimEvConfig{.thinkTime = 0.01});
    ev->start();
    // Also true once the vehicle is done, so that the loops below end early when a session breaks
    // off. The code looked up after them shows whether the response really came.
    auto answered = [&](std::uint16_t response) {
        for (const auto& [id, code] : ev->result().responses)
            if (id == response) return true;
        return ev->done();
    };
    auto authorized = [&] { return answered(Exi_DIN_ContractAuthenticationRes_ElementId); };
    // The central system's verdict on this session's contract comes after its setup.
    for (int i = 0; i < 200 && !answered(Exi_DIN_SessionSetupRes_ElementId); ++i) {
        // Each round waits up to 0.05 s of real time for the sockets and then moves virtual time
        // by 0.001 s, so 200 rounds take 10 s at most. The steps are a tenth of the vehicle's
        // think time, so the loop can stop at the setup response and not somewhere later in the
        // session.
        waitFor([&] { return answered(Exi_DIN_SessionSetupRes_ElementId); }, 0.05);
        bench.loop.advance(0.001);
    }
    host->stCC.contractCertificateStatus = "CertificateRevoked";
    for (int i = 0; i < 200 && !authorized(); ++i) {
        waitFor([&] { return authorized(); }, 0.05);
        // The steps may be larger now, as the verdict is already set and there is no moment left
        // to miss.
        bench.loop.advance(0.01);
    }
    ASSERT_TRUE(authorized()) << ev->result().step;
    std::optional<int> code;
    for (const auto& [id, c] : ev->result().responses)
        if (id == Exi_DIN_ContractAuthenticationRes_ElementId) code = c;
    ASSERT_TRUE(code) << "the vehicle got no ContractAuthenticationRes; it ended at " << ev->result().step;
    EXPECT_EQ(*code, Exi_DIN_responseCodeType_FAILED);
    EXPECT_TRUE(log.has("ContractAu;Failed-Revoked"));
    // At the end of the scope the link would be destroyed first, being declared last. The vehicle
    // holds on to the link, so it is removed before it.
    ev.reset();
    link.reset();
    settle();
}

// The SECC certificate is issued directly by the V2G root and the contract by the
// mobility-operator root. The sub-CA is made without an issuer, so it belongs to neither and
// serves as the certificate that must not verify. The authorities are declared before the
// certificates they sign.
struct SecureDiscovery : Discovery {
    TestPki pki{bench.dir.path() / "pki"};
    IssuedCertificate v2gRoot = pki.makeCa({.commonName = "V2G Root CA"});
    IssuedCertificate subCa = pki.makeCa({.commonName = "CPO Sub-CA"});
    IssuedCertificate secc = pki.makeLeaf({.commonName = "SECC"}, v2gRoot);
    IssuedCertificate moRoot = pki.makeCa({.commonName = "MO Root CA"});
    IssuedCertificate contract = pki.makeLeaf({.commonName = "DEXYZC123456789"}, moRoot);

    // Puts the chain, both roots and the encrypted key into the folder and turns the feature on
    // before the host is built. The host still has no passphrase for the key at that point, so TLS
    // starts only with trigger().
    void SetUp() override {
        fs::create_directories(certificates);
        std::ofstream(certificates / "seccChain.pem") << secc.certPem;
        std::ofstream(certificates / "v2gRoot.pem") << v2gRoot.certPem;
        std::ofstream(certificates / "moRoot.pem") << moRoot.certPem;
        ASSERT_EQ(run("openssl pkey -in '" + secc.keyFile.string() + "' -aes256 -passout pass:" + kPassphrase +
                      " -out '" + (certificates / "seccKey.pem").string() + "'"),
                  0);
        bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
        build();
    }
    void trigger(const std::string& passphrase) {
        bench.router.send(domain::TriggerPnCCertificatesReloadMsg{.seccPrivateKeyPassphrase = passphrase});
        settle();
        // The condition is never true: this just keeps the loop running for 0.2 s of real time.
        // Success and failure end differently, so there is no common condition to wait for, and
        // the result is not used.
        waitFor([] { return false; }, 0.2);
        settle();
    }
    // openssl s_client against the TLS port: the suite and the chain verified against the V2G root.
    std::string sClient() {
        // Version and cipher suite are fixed, and a chain that does not verify breaks off the
        // connection. The empty input makes the client leave after the handshake, and the errors
        // go into the same output.
        const std::string command = "timeout 10 openssl s_client -connect '[::1]:" +
                                    std::to_string(host->tlsServer()->getPort()) +
                                    "' -tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256 -CAfile '" +
                                    v2gRoot.certFile.string() + "' -verify_return_error -showcerts </dev/null 2>&1";
        // Runs in a second thread, because reading from the client blocks while the server needs
        // this thread's loop to answer it. The command is copied into the lambda.
        auto output = std::async(std::launch::async, [command] {
            std::string out;
            FILE* pipe = ::popen(command.c_str(), "r");
            if (!pipe) return out;
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
            return out;
        });
        // Keeps the loop running until the client has ended. The 15 s are longer than the client's
        // own limit of 10 s, so get() does not have to wait for a hanging client.
        waitFor([&] { return output.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15.0);
        return output.get();
    }
    // Searches the captured log lines and the files below the bench folder. Files directly in the
    // certificate folder are left out.
    void expectNoPassphraseAnywhere() {
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
        for (const auto& entry : fs::recursive_directory_iterator(bench.dir.path())) {
            if (!entry.is_regular_file() || entry.path().parent_path() == certificates) continue;
            EXPECT_EQ(slurp(entry.path()).find(kPassphrase), std::string::npos) << entry.path();
        }
    }
};

TEST_F(SecureDiscovery, TlsIsOfferedOnceTheCertificatesLoadedAndFallsBackOnAFailedReload) {
    if (run("command -v openssl") != 0) GTEST_SKIP() << "openssl is not installed";
    // Before the first trigger no TLS: a vehicle asking for it is answered with TCP.
    auto answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x10);
    EXPECT_EQ(answer->port, host->tcpServer().getPort());
    EXPECT_TRUE(log.has("SECCDiscov;EVCC-TLS: True, SECC-TLS: False, listening on port " +
                        std::to_string(host->tcpServer().getPort())));

    trigger(kPassphrase);
    // Has to abort on failure, since the TLS server and the certificate manager are dereferenced
    // from here on.
    ASSERT_TRUE(host->_tlsServerIsReady());
    ASSERT_TRUE(host->certificateManager());
    EXPECT_FALSE(log.has("successfully reloaded")) << "the first trigger starts the server";
    // The manager checks contract chains against the mobility-operator root.
    auto der = [&](const fs::path& pem) {
        const fs::path out = bench.dir.path() / "c.der";
        run("openssl x509 -in '" + pem.string() + "' -outform DER -out '" + out.string() + "'");
        const std::string bytes = slurp(out);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    const auto now = bench.loop.wallNow();
    // No value means the chain is accepted, any value is the reason for refusing it. The contract
    // comes from the mobility-operator root, the sub-CA does not.
    EXPECT_EQ(host->certificateManager()->verifyChain(
                  security::createChargeCertificateFromEvContractChain({der(contract.certFile)}), now),
              std::nullopt);
    EXPECT_NE(host->certificateManager()->verifyChain(
                  security::createChargeCertificateFromEvContractChain({der(subCa.certFile)}), now),
              std::nullopt);

    answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x00);
    EXPECT_EQ(answer->port, host->tlsServer()->getPort());
    EXPECT_NE(answer->port, host->tcpServer().getPort());
    EXPECT_EQ(discover(0x10)->security, 0x10) << "a vehicle without TLS still gets TCP";

    const std::string sclient = sClient();
    EXPECT_NE(sclient.find("Verify return code: 0 (ok)"), std::string::npos) << sclient;
    EXPECT_NE(sclient.find("Protocol  : TLSv1.2"), std::string::npos) << sclient;
    EXPECT_NE(sclient.find("Cipher    : ECDHE-ECDSA-AES128-SHA256"), std::string::npos) << sclient;
    EXPECT_NE(sclient.find("CN = SECC"), std::string::npos) << sclient;

    answer = discover(0x00);
    ASSERT_TRUE(answer);
    auto tls = sim::v2gTlsContext(v2gRoot.certFile.string());
    EXPECT_EQ(handshake(*answer, {{kIso, 2, 0, 1, 1}}, tls), 0) << "the handshake over TLS";
    EXPECT_TRUE(host->stCC.bSecurityEnabled);

    // The certificates on disk are unchanged and the server was running with them, yet a failed
    // reload takes TLS out of the discovery answers until a later one succeeds.
    trigger("wrong phrase");
    EXPECT_TRUE(log.has("TLSServer ;ERROR: while reloading certificates: "));
    EXPECT_TRUE(host->errorOnLastSeccCertReload());
    EXPECT_FALSE(host->_tlsServerIsReady());
    answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x10) << "a failed reload falls back to TCP";
    EXPECT_EQ(answer->port, host->tcpServer().getPort());

    // The same host recovers with the right passphrase, without being rebuilt. Here the reload
    // line is expected, which the first trigger must not write.
    trigger(kPassphrase);
    EXPECT_TRUE(log.has("TLSServer ;successfully reloaded root certificates and SECC chain"));
    EXPECT_TRUE(host->_tlsServerIsReady());
    answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x00);
    // Comes last, so that it covers the log of the start, the failed reload and the successful
    // one.
    expectNoPassphraseAnywhere();
}

// A discovery naming the other server while a session runs is answered with that server (a
// connection there is closed at once); the running session keeps its own.
TEST_F(SecureDiscovery, ADiscoveryForTheOtherServerLeavesTheRunningSessionOnItsOwn) {
    if (run("command -v openssl") != 0) GTEST_SKIP() << "openssl is not installed";
    trigger(kPassphrase);
    ASSERT_TRUE(host->_tlsServerIsReady());
    // An attached stream counts as a running session on the TCP server, so no vehicle has to be
    // simulated.
    host->tcpServer().attachStream([](std::span<const std::uint8_t>) {});
    ASSERT_EQ(host->activeServer(), &host->tcpServer());
    const auto answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x00);
    EXPECT_EQ(answer->port, host->tlsServer()->getPort());
    EXPECT_EQ(host->activeServer(), &host->tcpServer()) << "the session keeps its server";
    EXPECT_TRUE(host->checkTCPState());
    // The answer named the TLS server, but the session itself still runs without TLS, and the flag
    // has to describe the session.
    EXPECT_FALSE(host->stCC.bSecurityEnabled);
    host->tcpServer().detachStream();
}

TEST_F(SecureDiscovery, AWrongFirstPassphraseStartsNoTlsServer) {
    // Unlike a failed reload, there has been no TLS server before. The host must get by without
    // one and keep answering with TCP.
    trigger("wrong phrase");
    EXPECT_FALSE(host->_tlsServerIsReady());
    EXPECT_TRUE(log.has("can't get certificate manager of server secure context"));
    const auto answer = discover(0x00);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->security, 0x10);
    expectNoPassphraseAnywhere();
}

}  // namespace
}  // namespace vehiclelink
