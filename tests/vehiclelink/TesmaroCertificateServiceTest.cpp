// Plug & Charge with the real stack ("Pellinor.so") over TLS on loopback, virtual time: the
// vehicle (SimEv) asks for certificate installation or update, the test plays the central side on
// the router and answers; the vehicle gets the answer's exact bytes as a V2GTP message, sends its
// contract chain, and its signed AuthorizationReq is answered Finished once the central side
// accepted the contract. The vehicle is stepped by VehicleDriver.

#include <gtest/gtest.h>

#include <filesystem>

#include "PlugAndChargeHost.hpp"
#include "VehicleDriver.hpp"
#include "exi/generated/ExiIso.hpp"
#include "framework/async/Task.hpp"
#include "sim/ev/EvMessages.hpp"
#include "sim/ev/EvTransport.hpp"
#include "sim/ev/SimEv.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
namespace fs = std::filesystem;
using security::testing::ecPrivateKey;
using security::testing::toDer;
using Bytes = std::vector<std::uint8_t>;

// Used both to set up Plug & Charge and in the reload message that makes the host load its key, so
// the two stay in step.
constexpr const char* kPassphrase = "Cert-Service-3#";
// Shared by the driver and the simulated vehicle's configuration.
constexpr double kThink = 0.01;

// The vehicle's writes, recorded on their way to the link.
struct RecordingPipe : sim::BytePipe {
    // Not owned. It must point to a live link before the vehicle writes; startVehicle() sets it
    // anew for each link.
    sim::BytePipe* link = nullptr;
    std::vector<Bytes> frames;
    void write(const uint8_t* data, size_t length) override {
        frames.emplace_back(data, data + length);
        link->write(data, length);
    }
};

// V2GTP frames in a byte stream: payload type and payload.
std::vector<std::pair<std::uint16_t, Bytes>> framesIn(const Bytes& raw) {
    // Reads the 8-byte V2GTP header: two version bytes, which are not checked, two for the type
    // and four for the length, both big-endian. Bytes 80 01 00 00 13 F8 after the version give
    // type 0x8001 and length 0x13F8 = 5112, so the next frame starts 5120 bytes further on. An
    // incomplete frame at the end is dropped.
    std::vector<std::pair<std::uint16_t, Bytes>> out;
    std::size_t at = 0;
    // at never passes raw.size(), so the unsigned subtraction cannot wrap.
    while (raw.size() - at >= 8) {
        const std::size_t length = (std::size_t{raw[at + 4]} << 24) | (std::size_t{raw[at + 5]} << 16) |
                                   (std::size_t{raw[at + 6]} << 8) | raw[at + 7];
        if (raw.size() - at - 8 < length) break;
        out.emplace_back(static_cast<std::uint16_t>((raw[at + 2] << 8) | raw[at + 3]),
                         Bytes(raw.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               raw.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)));
        at += 8 + length;
    }
    return out;
}

// Fixture that holds one vehicle and one host at a time. A test calls build(), then
// startVehicle(), then drive() until the state it wants; the helpers that read ev need
// startVehicle() to have succeeded.
struct CertificateService : PlugAndChargeHost {
    Bytes raw;  // everything the vehicle received
    RecordingPipe pipe;
    std::unique_ptr<sim::EvStreamLink> link;
    std::unique_ptr<sim::SimEv> ev;

    void SetUp() override {
        // The settings are made before build() constructs the host, which receives the
        // configuration in its constructor.
        enablePlugAndCharge(kPassphrase);
        bench.set("OCPP/ConfigurationParameters/CentralContractValidationAllowed", false);
        bench.set("Dispenser/Plugs/Plug1/CcsImplementation", "ISO15118_Ed1");
    }
    // A fresh plug and host with its TLS certificates loaded.
    void build() {
        // Dismantled from the user to the used: the vehicle writes through the link, and the host
        // refers to the plug that is replaced below. This lets one test call build() once per
        // case.
        ev.reset();
        link.reset();
        host.reset();
        settle();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug->plug, qca,
                                         TesmaroOptions{.certificateFolder = folder});
        settle();
        bench.router.send(domain::TriggerPnCCertificatesReloadMsg{.seccPrivateKeyPassphrase = kPassphrase});
        // Certificates are loaded in response to the message, so the helper waits for the result.
        // A failed ASSERT leaves only this function, which is why callers check HasFatalFailure()
        // afterwards.
        ASSERT_TRUE(waitFor([&] { return host->_tlsServerIsReady() && host->certificateManager(); }));
        // Drops what earlier cases and the startup left behind, so the tests can count requests
        // and log lines from zero.
        requests.clear();
        raw.clear();
        pipe.frames.clear();
        log.clear();
    }
    void TearDown() override {
        // Same order as in build(), with a final settle() so that pending work runs while the
        // fixture still exists.
        ev.reset();
        link.reset();
        host.reset();
        settle();
    }
    VehicleDriver driver{bench.loop, kThink};
    void settle() { driver.settle(); }
    template <class Pred>
    bool waitFor(Pred pred, double seconds = 10.0) {
        return driver.waitFor(pred, seconds);
    }

    std::optional<sim::SdpAnswer> discover() {
        // The outer optional tells whether the coroutine has finished, the inner one whether an
        // SECC answered. Shared ownership lets the coroutine store its result even if this
        // function has already given up waiting.
        auto result = std::make_shared<std::optional<std::optional<sim::SdpAnswer>>>();
        // The lambda captures nothing and takes parameters instead: these are kept in the
        // coroutine frame, while captures would vanish with the temporary closure.
        auto body = [](framework::Loop& loop, uint16_t port,
                       std::shared_ptr<std::optional<std::optional<sim::SdpAnswer>>> out) -> boost::asio::awaitable<void> {
            auto answer = co_await sim::discoverSecc(loop, "::1", port, 0x00, 5.0);
            *out = answer;
        }(bench.loop, localPort(plug->plug->udpSocket->fd()), result);
        auto task = framework::Task::create(bench.loop, std::move(body), "sdp");
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }));
        // Not finished and no answer both come back as an empty optional.
        return result->value_or(std::nullopt);
    }

    // A Plug & Charge vehicle over TLS on the SDP answer's address.
    void startVehicle(sim::SimEvConfig::CertificateRequest request, std::vector<Bytes> chain = {}) {
        // The first certificate of chain is the contract leaf, the rest are its sub-CAs; an empty
        // chain means the regular contract chain. The key is that of pnc.contract whatever chain
        // is passed. Failed assertions return early and leave ev null, so callers check
        // HasFatalFailure().
        const auto answer = discover();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->security, 0x00) << "TLS";
        ASSERT_EQ(answer->port, host->tlsServer()->getPort());
        link = std::make_unique<sim::EvStreamLink>(bench.loop, answer->address, answer->port,
                                                   sim::v2gTlsContext(pnc.v2gRoot.certFile.string()),
                                                   [this](const uint8_t* d, size_t n) {
                                                       // Recorded before the vehicle handles them, so raw
                                                       // also holds bytes that arrive while ev is still
                                                       // null.
                                                       raw.insert(raw.end(), d, d + n);
                                                       if (ev) ev->onBytes(d, n);
                                                   });
        pipe.link = link.get();
        if (chain.empty()) chain = pnc.contractChain();
        // The vehicle writes to pipe rather than to the link, which is how its requests get
        // recorded. It stops after authorization, so no charging follows in these tests.
        ev = std::make_unique<sim::SimEv>(
            bench.loop, pipe,
            sim::SimEvConfig{.protocol = sim::SimEvConfig::Protocol::Iso,
                             .contract = true,
                             .contractCertificate = chain[0],
                             .subCertificates = std::vector<Bytes>(chain.begin() + 1, chain.end()),
                             .contractKey = ecPrivateKey(pnc.contract),
                             .certificateRequest = request,
                             .oemProvisioningCertificate = toDer(pnc.secc),
                             .stopAfterAuthorization = true,
                             .emaid = kEmaid,
                             .thinkTime = kThink});
        ev->start();
    }
    // Runs the vehicle until the condition holds; callers wrap it in ASSERT_TRUE because a false
    // result means it was not reached. Requires ev.
    bool drive(const std::function<bool()>& until) {
        return driver.drive(*ev, until, [&] { return controller.events.size(); }, 60);
    }
    // What the vehicle and the session log show, for a failure message.
    std::string dump() const {
        // Each answer is printed as element id/response code, in the order the vehicle received
        // them.
        std::string out = "vehicle at " + ev->result().step + ", " + std::to_string(pipe.frames.size()) + " requests, answers:";
        for (const auto& [id, code] : ev->result().responses) out += " " + std::to_string(id) + "/" + std::to_string(code);
        out += "\n";
        for (const auto& l : log.lines()) out += l + "\n";
        return out;
    }
    bool responded(std::uint16_t element) const {
        for (const auto& [id, code] : ev->result().responses)
            if (id == element) return true;
        return false;
    }
    // Returns the code of the latest answer with this element id, or -1 if there was none, so
    // comparing with an expected code also proves that the answer arrived.
    int codeOf(std::uint16_t element) const {
        int code = -1;
        for (const auto& [id, c] : ev->result().responses)
            if (id == element) code = c;
        return code;
    }
    // The central side's EXI answer to the vehicle's request.
    Bytes centralAnswer(bool install) {
        // Encodes the answer with the simulator's own message builder, under the session id the
        // host currently holds. It therefore has to be called while the vehicle's session is
        // running.
        sim::EvMessages central;
        central.sessionId = host->stPEV.pevSessionId;
        const auto chain = pnc.contractChain();
        // The generated types are fixed arrays with a separate length, so each copy must be paired
        // with its length, and the optional sub-certificates also need their isUsed flag.
        auto fillChain = [&](Exi_ISO_CertificateChainType& c, const Bytes& leaf, const Bytes& sub) {
            std::copy(leaf.begin(), leaf.end(), c.Certificate.bytes);
            c.Certificate.bytesLen = static_cast<std::uint16_t>(leaf.size());
            c.SubCertificates.Certificate.arrayLen = 1;
            std::copy(sub.begin(), sub.end(), c.SubCertificates.Certificate.array[0].bytes);
            c.SubCertificates.Certificate.array[0].bytesLen = static_cast<std::uint16_t>(sub.size());
            c.SubCertificates_isUsed = true;
        };
        // Generic because the installation and update responses are distinct types that share
        // these member names.
        auto fill = [&](auto& r) {
            r.ResponseCode = Exi_ISO_responseCodeType_OK;
            fillChain(r.SAProvisioningCertificateChain, toDer(pnc.secc), toDer(pnc.cpoSub2));
            fillChain(r.ContractSignatureCertChain, chain[0], chain[1]);
            // The strings carry no terminator; the length field alone marks their end. The key
            // contents are filler, since the tests check that the bytes arrive unchanged and
            // decode, not that a key can be recovered.
            std::memcpy(r.ContractSignatureEncryptedPrivateKey.Id.characters, "ID2", 3);
            r.ContractSignatureEncryptedPrivateKey.Id.charactersLen = 3;
            r.ContractSignatureEncryptedPrivateKey.CONTENT.bytesLen = 48;
            std::memset(r.ContractSignatureEncryptedPrivateKey.CONTENT.bytes, 0x5A, 48);
            std::memcpy(r.DHpublickey.Id.characters, "ID3", 3);
            r.DHpublickey.Id.charactersLen = 3;
            r.DHpublickey.CONTENT.bytesLen = 65;
            std::memset(r.DHpublickey.CONTENT.bytes, 0x04, 65);
            std::memcpy(r.eMAID.Id.characters, "ID4", 3);
            r.eMAID.Id.charactersLen = 3;
            std::memcpy(r.eMAID.CONTENT.characters, kEmaid, 15);
            r.eMAID.CONTENT.charactersLen = 15;
        };
        const Bytes frame = install ? central.iso(Exi_ISO_CertificateInstallationRes_ElementId,
                                                  [&](auto& m) { fill(m.Body.BodyElement.CertificateInstallationRes); })
                                    : central.iso(Exi_ISO_CertificateUpdateRes_ElementId,
                                                  [&](auto& m) { fill(m.Body.BodyElement.CertificateUpdateRes); });
        EXPECT_GT(frame.size(), 8u);
        // Strips the 8-byte V2GTP header: the central side supplies bare EXI, and the header the
        // vehicle sees is added on the way out.
        return Bytes(frame.begin() + 8, frame.end());
    }
};

TEST_F(CertificateService, InstallationOrUpdateThenContractAuthorization) {
    struct Case {
        const char* name;
        sim::SimEvConfig::CertificateRequest request;
        bool install;
        std::uint16_t requestElement, answerElement;
        const char* logLabel;
    };
    const std::vector<Case> cases{
        {"installation", sim::SimEvConfig::CertificateRequest::Installation, true,
         Exi_ISO_CertificateInstallationReq_ElementId, Exi_ISO_CertificateInstallationRes_ElementId, "CertInstal"},
        {"update", sim::SimEvConfig::CertificateRequest::Update, false, Exi_ISO_CertificateUpdateReq_ElementId,
         Exi_ISO_CertificateUpdateRes_ElementId, "CertUpdate"},
    };
    // Each case gets a new host and vehicle, so no session state carries over from installation to
    // update.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        if (HasFatalFailure()) return;
        startVehicle(c.request);
        if (HasFatalFailure()) return;
        // The vehicle cannot go on until the central side answers, so the session rests here with
        // its request forwarded.
        ASSERT_TRUE(drive([&] { return !requests.empty(); })) << dump();
        // Contract payment and the certificate service were offered over TLS.
        const auto& options = ev->result().paymentOptions;
        EXPECT_NE(std::find(options.begin(), options.end(), Exi_ISO_paymentOptionType_Contract), options.end());
        EXPECT_NE(std::find(ev->result().serviceIds.begin(), ev->result().serviceIds.end(), 2),
                  ev->result().serviceIds.end());
        // The request: the session id in decimal, its kind and the vehicle's exact EXI bytes.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].sessionId, std::to_string(host->stPEV.pevSessionId));
        EXPECT_NE(host->stPEV.pevSessionId, 0u);
        EXPECT_EQ(requests[0].isInstallRequest, c.install);
        // The last recorded write is still the certificate request, as the vehicle is waiting for
        // its answer. Skipping 8 header bytes leaves the EXI part to compare.
        const Bytes& sent = pipe.frames.back();
        EXPECT_EQ(requests[0].exiMessage, Bytes(sent.begin() + 8, sent.end()));
        EXPECT_TRUE(log.has(std::string(c.logLabel) + ";received EXI stream of length: " +
                            std::to_string(sent.size() - 8)));

        const Bytes answer = centralAnswer(c.install);
        bench.router.send(domain::EvCertificateInstallUpdateResponseMsg{.sessionId = requests[0].sessionId,
                                                                        .exiMessage = answer});
        // The contract id reaches the host with the vehicle's contract chain, so this shows that
        // the vehicle accepted the answer and moved on.
        ASSERT_TRUE(drive([&] { return host->stPEV.pevContractId == kEmaid; })) << dump();
        ASSERT_EQ(ev->result().certificateResponses.size(), 1u);
        // Compared as raw bytes, which would reveal a re-encoding that still decodes to the same
        // content; the next check covers decoding.
        EXPECT_EQ(ev->result().certificateResponses[0], answer) << "the central side's bytes, unchanged";
        EXPECT_EQ(codeOf(c.answerElement), Exi_ISO_responseCodeType_OK) << "and the vehicle decoded them";
        EXPECT_TRUE(log.has("EvCertInst;sent certificate install/update response to stack, length: " +
                            std::to_string(answer.size()) + ", result: True"));

        // The central side accepts the contract; the controller authorizes.
        EXPECT_TRUE(log.has("ValidCertC;Local verification of contract certificate successful!"));
        bench.router.send(domain::AuthorizeCertificateStatusMsg{.idTag = kEmaid, .certificateStatus = "Accepted"});
        // The status has to arrive before the flag is set below, so that both parts of the
        // approval are in place when the vehicle is next driven.
        ASSERT_TRUE(drive([&] { return host->stCC.contractCertificateStatus == "Accepted"; }));
        // The test sets this itself, taking the controller's part in the authorization.
        host->stCC.contractAuthDone = true;
        ASSERT_TRUE(drive([&] { return ev->done(); })) << dump();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
        EXPECT_EQ(codeOf(Exi_ISO_PaymentDetailsRes_ElementId), Exi_ISO_responseCodeType_OK);
        EXPECT_EQ(codeOf(Exi_ISO_AuthorizationRes_ElementId), Exi_ISO_responseCodeType_OK);
        EXPECT_TRUE(log.has("ContractAu;Finished, signatureIncluded:True"));
    }
}

TEST_F(CertificateService, AnswersReachOnlyTheirSessionAndFitTheStacksLimit) {
    build();
    if (HasFatalFailure()) return;
    startVehicle(sim::SimEvConfig::CertificateRequest::Installation);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(drive([&] { return !requests.empty(); })) << dump();
    const std::string id = requests[0].sessionId;
    // Bytes received during session setup lie before this offset and are left out of the checks
    // below.
    const std::size_t before = raw.size();
    auto answer = [&](std::string sessionId, std::optional<Bytes> exi) {
        // The same log line is expected twice below, so the log's cache is reset before each
        // message.
        host->sessionLog().resetCache();
        bench.router.send(domain::EvCertificateInstallUpdateResponseMsg{.sessionId = std::move(sessionId),
                                                                        .exiMessage = std::move(exi)});
        settle();
    };
    // Leading zero and hexadecimal form denote the same number as the real id, yet both are
    // refused: the id has to match as text, in the decimal form the request carried.
    answer("0" + id, Bytes{1, 2, 3});
    answer("0x" + [&] {
        // Sixteen hex digits and the terminator.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(host->stPEV.pevSessionId));
        return std::string(hex);
    }(), Bytes{1, 2, 3});
    EXPECT_EQ(log.count("EvCertInst;received message for other Plug -> ignore"), 2u);
    // An empty EXI stream is still an answer and goes out as a bare header; a missing one is
    // tested at the end.
    answer(id, Bytes{});
    Bytes big(5112);
    // Mixing in the high byte makes neighbouring 256-byte blocks differ: index 1 gives 0x01, index
    // 257 gives 0x00. A repeated or swapped block would show, which a plain counter would hide.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    answer(id, big);
    // Two headers of 8 bytes, no payload for the first and 5112 bytes for the second: 5128 in all.
    ASSERT_TRUE(waitFor([&] { return raw.size() >= before + 8 + 8 + 5112; }));
    // Only the empty and the 5,112-byte answers went out, in that order, as 0x8001 messages.
    const auto frames = framesIn(Bytes(raw.begin() + static_cast<std::ptrdiff_t>(before), raw.end()));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::make_pair(std::uint16_t{0x8001}, Bytes{}));
    EXPECT_EQ(frames[1], std::make_pair(std::uint16_t{0x8001}, big));
    // framesIn() drops an incomplete tail, so the exact size is needed to show that nothing
    // follows the two frames.
    EXPECT_EQ(raw.size(), before + 8 + 8 + 5112);
    EXPECT_TRUE(log.has("EvCertInst;sent certificate install/update response to stack, length: 0, result: True"));
    EXPECT_TRUE(log.has("EvCertInst;sent certificate install/update response to stack, length: 5112, result: True"));
    EXPECT_FALSE(log.has("was stopped by chargeController"));
    // One the stack refuses never reaches the vehicle, nor does none: the session ends.
    answer(id, Bytes(5113, 0x77));
    // 5113 is one byte more than the largest answer accepted above, which places the limit
    // exactly.
    EXPECT_TRUE(log.has("EvCertInst;sent certificate install/update response to stack, length: 5113, result: False"));
    EXPECT_TRUE(log.has("stopSessio;Session with ID:" + id + " was stopped by chargeController"));
    answer(id, std::nullopt);
    EXPECT_TRUE(log.has("EvCertInst;received no EXI stream: the session ends"));
    EXPECT_EQ(raw.size(), before + 8 + 8 + 5112) << "nothing more went out";
}

// What the vehicle reads in PaymentDetailsRes after the chain checks, through the real stack.
TEST_F(CertificateService, PaymentDetailsCarryTheChainChecksVerdict) {
    // The code is what the vehicle should read in PaymentDetailsRes for the chain it presents; an
    // expired sub-CA has its own code, a foreign root gets the general failure.
    struct Case {
        const char* name;
        std::vector<Bytes> chain;
        int code;
    };
    const std::vector<Case> cases{
        {"verified", pnc.contractChain(), Exi_ISO_responseCodeType_OK},
        {"an expired sub-CA", pnc.expiredChain(), Exi_ISO_responseCodeType_FAILED_CertificateExpired},
        {"a foreign root", pnc.foreignChain(), Exi_ISO_responseCodeType_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        if (HasFatalFailure()) return;
        // With no certificate request the vehicle presents its chain without involving the central
        // side.
        startVehicle(sim::SimEvConfig::CertificateRequest::None, c.chain);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(drive([&] { return responded(Exi_ISO_PaymentDetailsRes_ElementId); })) << dump();
        EXPECT_EQ(codeOf(Exi_ISO_PaymentDetailsRes_ElementId), c.code) << dump();
        // With a verified chain the session stays open, because this test sends no acceptance and
        // the vehicle is still waiting for authorization.
        EXPECT_EQ(ev->done(), c.code != Exi_ISO_responseCodeType_OK) << "a vehicle told FAILED ends its session";
    }
}

}  // namespace
}  // namespace vehiclelink
