// Plug & Charge in the host against the recording C interface on virtual time: the vehicle's
// contract chain checked and verified against the TLS server's roots (a throw-away PKI), the
// contract id of PaymentDetailsReq, the central system's certificate status on the router, the
// authorization that follows and the responses after it; certificate installation and update
// requests and answers on the router, also between two OS processes through the mail broker.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "PlugAndChargeHost.hpp"
#include "RecordingHost.hpp"
#include "domain/DomainRecords.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
namespace fs = std::filesystem;
using Der = std::vector<std::uint8_t>;

// The same passphrase goes into the key folder's setup and into the reload message; if the two
// differed, the private key could not be opened.
constexpr const char* kPassphrase = "PnC-Secc-Key-9!";
// Session id of the contract tests. The certificate message tests use ids of their own, chosen
// near or at the upper end of 64 bits.
constexpr std::uint64_t kSession = 77;

// The stack's certificate records: each certificate in an 800-byte buffer of its own, the
// bytes past Length filled with junk that must never be read.
struct CertificateRecords {
    // Only points into the buffers below, so the CertificateRecords object has to outlive the
    // stack call that reads the records.
    struct Record {
        const std::uint8_t* Buffer;
        std::uint16_t Length;
    };
    // Buffers are filled first and pointers taken afterwards, when the outer vector no longer
    // grows. Each certificate has to fit into 800 bytes. An empty chain gives no records, which is
    // how a count of 0 reaches the host.
    explicit CertificateRecords(const std::vector<Der>& chain) {
        for (const auto& der : chain) {
            auto& buffer = buffers.emplace_back(800, 0xEE);
            std::copy(der.begin(), der.end(), buffer.begin());
        }
        for (std::size_t i = 0; i < chain.size(); ++i)
            records.push_back({buffers[i].data(), static_cast<std::uint16_t>(chain[i].size())});
    }
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<Record> records;
};

// Lets a test play the stack's part: build() sets up a host, validate() and paymentDetails() call
// into it as the stack would, turn() delivers router messages, and lines() counts what was logged.
// Table cases call build() again, so each starts with a new host.
struct PlugAndCharge : PlugAndChargeHost {
    void SetUp() override { enablePlugAndCharge(kPassphrase); }
    // A host whose central contract validation is allowed or not, with its TLS certificates
    // loaded (a certificate manager) or never loaded.
    void build(bool centralValidation, bool loadCertificates) {
        // The old host holds a reference to the old plug, so it has to go before the plug is
        // replaced.
        host.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        // Set before the host is constructed, so the host finds the value from its start.
        bench.set("OCPP/ConfigurationParameters/CentralContractValidationAllowed", centralValidation);
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug->plug, qca,
                                         TesmaroOptions{.library = FAKE_recording, .certificateFolder = folder});
        turn();
        if (loadCertificates) {
            bench.router.send(domain::TriggerPnCCertificatesReloadMsg{.seccPrivateKeyPassphrase = kPassphrase});
            // The manager appears only after the loop has handled the reload message, hence the
            // wait of up to 2 s of loop time. A failing ASSERT leaves only this helper, so callers
            // have to check for it themselves.
            ASSERT_TRUE(bench.loop.runUntil([&] { return host->certificateManager() != nullptr; }, 2.0));
        }
        // Drops the lines of start-up and certificate loading, so that the exact line counts in
        // the tests cover only the steps that follow.
        log.clear();
    }
    recording::Instance& stack() { return rec(*host); }
    // Runs what is due without moving the virtual time, so messages sent on the router are handled
    // while no timeout comes closer.
    void turn() {
        bench.loop.advance(0.0);
        bench.loop.runReady();
    }
    // The records are a local that lives through the call. The count is narrowed to 8 bits, as the
    // stack's interface takes it.
    bool validate(const std::vector<Der>& chain) {
        CertificateRecords records(chain);
        return stack().ValidateCertificateChain(kSession, records.records.data(),
                                                static_cast<std::uint8_t>(records.records.size()));
    }
    // The zeroed buffer keeps the id terminated, which limits ids to 31 characters.
    void paymentDetails(const std::string& contractId) {
        char buffer[32] = {};
        std::copy(contractId.begin(), contractId.end(), buffer);
        stack().IndPaymentDetails(kSession, buffer);
    }
    // Matches a part anywhere in a line. Comparing the result with 1 therefore proves both that
    // the line was written and that it was not written twice.
    std::size_t lines(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& l : log.lines()) n += l.find(part) != std::string::npos;
        return n;
    }
};

// Each case walks one session in protocol order: payment selection, certificate chain,
// PaymentDetailsReq, certificate status, AuthorizationReq, then one later request. The state or
// response codes are checked after each stage, so a failure shows at which stage the road left the
// expected path.
TEST_F(PlugAndCharge, ContractRoadTable) {
    const std::string revoked = "CertificateRevoked";
    struct Status {
        std::string idTag, status;
    };
    struct Case {
        const char* name;
        bool central, load;
        std::vector<Der> chain;
        std::optional<Status> status = std::nullopt;
        bool signature = true;
        std::string payment = "Contract";
        std::string claimed = kEmaid;  // the contract id of PaymentDetailsReq
        // Value of the host's failure flag before the chain arrives; 1 means the session has
        // already failed.
        int failedBefore = 0;
        // what the road leaves
        bool verdict = true;
        // Independent of the verdict: a chain from a foreign root fails verification but stays
        // stored, while an expired chain is not kept. With a wrong contract id the chain passes
        // validation and is dropped at PaymentDetailsReq.
        bool chainStored = true;
        bool expired = false;
        // Counts only with contract payment; for external payment the expected id is empty
        // whatever stands here.
        bool idStored = true;
        int failed = 0;
        // The codes are recorded per stage, during payment details, authorization and cable check,
        // and the recording is cleared in between. An empty list means that the stage set no code
        // at all.
        std::vector<std::string> paymentCodes = {}, authorizationCodes = {}, laterCodes = {};
        std::vector<std::string> logs = {};
    };
    const auto good = pnc.contractChain();
    // The member defaults describe an accepted contract, so a case names only where it departs
    // from that. Compare the expired and the foreign chain: expiry answers with its own code and
    // leaves the failure flag at 0, so later responses carry nothing, whereas a foreign root sets
    // the flag and FAILED repeats at each stage. If the flag was already 1, plain FAILED wins over
    // the expiry code.
    const std::vector<Case> cases{
        {.name = "verified locally, accepted",
         .central = false, .load = true, .chain = good, .status = Status{kEmaid, "Accepted"},
         .logs = {"ValidCertC;certCount:3", "ValidCertC;plausible:True, /CN=DEXYZC123456789: valid from ",
                  "ValidCertC;Local verification of contract certificate successful!", "PaymentDet;ContractId:DEXYZC123456789",
                  "PaymentDet;Got contract certificate chain -> start PnC authorization", "CerStatusM;received status: Accepted",
                  "ContractAu;Finished, signatureIncluded:True"}},
        {.name = "an expired sub-CA",
         .central = false, .load = true, .chain = pnc.expiredChain(), .verdict = false, .chainStored = false,
         .expired = true, .idStored = false, .paymentCodes = {"FAILED_CertificateExpired"},
         .logs = {"ValidCertC;plausible:False, /CN=MO Sub-CA 2 (expired): expired on ",
                  "ValidCertC;plausible:True, /CN=MO Sub-CA 1: valid from ", "PaymentDet;Sent FAILED_CertificateExpired to EV"}},
        {.name = "failure flag first, then an expired sub-CA",
         .central = true, .load = false, .chain = pnc.expiredChain(), .failedBefore = 1, .verdict = false,
         .chainStored = false, .expired = true, .idStored = false, .failed = 1, .paymentCodes = {"FAILED"},
         .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"}, .logs = {"PaymentDet;Sent FAILED to EV"}},
        {.name = "a foreign root",
         .central = false, .load = true, .chain = pnc.foreignChain(), .verdict = false, .idStored = false, .failed = 1,
         .paymentCodes = {"FAILED"}, .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"},
         .logs = {"ValidCertC;ERROR: Local verification of contract certificate failed, reason: unable to get local "
                  "issuer certificate",
                  "ContractAu;Failed, signatureIncluded:True"}},
        // No component validates contracts centrally: an allowed central validation still verifies here.
        {.name = "central validation allowed, no certificate manager: fail closed",
         .central = true, .load = false, .chain = good, .status = Status{kEmaid, "Accepted"}, .verdict = false,
         .idStored = false, .failed = 1, .paymentCodes = {"FAILED"}, .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"}},
        {.name = "central validation allowed, a foreign root",
         .central = true, .load = true, .chain = pnc.foreignChain(), .verdict = false, .idStored = false, .failed = 1,
         .paymentCodes = {"FAILED"}, .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"}},
        {.name = "another driver's contract id under this vehicle's contract",
         .central = false, .load = true, .chain = good, .status = Status{"DEXYZC999999999", "Accepted"},
         .claimed = "DEXYZC999999999", .chainStored = false, .idStored = false, .failed = 1,
         .paymentCodes = {"FAILED_CertChainError"}, .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"},
         .logs = {"PaymentDet;ContractId does not match the contract certificate -> no PnC authorization",
                  "PaymentDet;Sent FAILED_CertChainError to EV", "ContractAu;Failed, signatureIncluded:True"}},
        {.name = "the contract id in other case",
         .central = false, .load = true, .chain = good, .status = Status{kEmaid, "Accepted"},
         .claimed = "dexyzc123456789", .logs = {"ContractAu;Finished, signatureIncluded:True"}},
        {.name = "no certificate manager, central validation off: fail closed",
         .central = false, .load = false, .chain = good, .verdict = false, .idStored = false, .failed = 1, .paymentCodes = {"FAILED"},
         .authorizationCodes = {"FAILED"}, .laterCodes = {"FAILED"},
         .logs = {"ValidCertC;ERROR: Local verification of contract certificate failed, reason: no certificate "
                  "manager (TLS certificates not loaded)"}},
        {.name = "revoked",
         .central = true, .load = true, .chain = good, .status = Status{kEmaid, revoked},
         .authorizationCodes = {"FAILED", "FAILED_CertificateRevoked"}, .logs = {"ContractAu;Failed-Revoked"}},
        {.name = "another status",
         .central = true, .load = true, .chain = good, .status = Status{kEmaid, "CertChainError"},
         .authorizationCodes = {"FAILED"}, .logs = {"ContractAu;Failed-CertAuth"}},
        {.name = "no signed request in the session",
         .central = true, .load = true, .chain = good, .status = Status{kEmaid, "Accepted"}, .signature = false,
         .authorizationCodes = {"FAILED_ChallengeInvalid"}},
        {.name = "a status for another id tag",
         .central = true, .load = true, .chain = good, .status = Status{"#DEXYZC999999999", revoked},
         .logs = {"CerStatusM;received status for unknown id (DEXYZC999999999)", "ContractAu;Finished"}},
        {.name = "an id tag that matches in the internal form",
         .central = true, .load = true, .chain = good, .status = Status{"dexyzc123456789", revoked},
         .authorizationCodes = {"FAILED", "FAILED_CertificateRevoked"}},
        // A contract id without a chain is a claim nobody checked: it is kept nowhere.
        {.name = "contract payment without a chain",
         .central = true, .load = true, .chain = {}, .chainStored = false, .idStored = false,
         .logs = {"PaymentDet;Invalid or missing contract certificate chain -> no PnC authorization"}},
        {.name = "external payment selected",
         .central = true, .load = false, .chain = {}, .payment = "ExternalPayment", .chainStored = false,
         .logs = {"PaymentDet;Got contract ID, but external payment is selected -> no PnC authorization"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.central, c.load);
        // An ASSERT inside build() returns only from build(); without this check the case would go
        // on with a host that is not ready.
        if (HasFatalFailure()) return;
        ASSERT_EQ(host->certificateManager() != nullptr, c.load);
        // Zeroed, so the option text stays terminated in the fixed-size field.
        char option[50] = {};
        std::copy(c.payment.begin(), c.payment.end(), option);
        stack().selectedServices = {1};
        stack().IndServicePaymentSelection(kSession, option, 1);
        // Written in each case, with 0 or 1, after the payment selection, so the flag has a known
        // value when the chain arrives.
        host->stCC.setResponseCodeFailed = c.failedBefore;

        // PaymentDetailsReq: the chain first (only with contract payment), then the indication.
        if (!c.chain.empty()) {
            EXPECT_EQ(validate(c.chain), c.verdict);
        }
        // Without a chain validate() is not called, so the payment selection is still the last
        // callback.
        EXPECT_EQ(host->lastStackCallback, c.chain.empty() ? "IndServicePaymentSelection" : "ValidateCertificateChain");
        // Discards codes set while the chain was validated; only those of PaymentDetailsReq are
        // compared.
        stack().responseCodes.clear();
        paymentDetails(c.claimed);
        EXPECT_EQ(host->lastStackCallback, "IndPaymentDetails");
        EXPECT_EQ(stack().responseCodes, c.paymentCodes);
        // The id is kept exactly as the vehicle sent it: "dexyzc123456789" matches the certificate
        // despite its case and is stored in lower case.
        EXPECT_EQ(host->stPEV.pevContractId, c.payment == "Contract" && c.idStored ? c.claimed : "");
        EXPECT_EQ(host->stPEV.pevContractHasExpired, c.expired);
        EXPECT_EQ(host->stCC.setResponseCodeFailed, c.failed);
        if (c.chainStored) {
            EXPECT_EQ(host->stPEV.pevContractCertificateChain, c.chain) << "each certificate cut to its Length";
        } else {
            EXPECT_TRUE(host->stPEV.pevContractCertificateChain.empty());
        }
        if (!c.chain.empty()) {
            EXPECT_EQ(lines("ValidCertC;plausible:"), c.chain.size()) << "every certificate checked";
        }

        // The central side's status, then the controller authorizes; the vehicle's AuthorizationReq.
        if (c.status) {
            bench.router.send(domain::AuthorizeCertificateStatusMsg{.idTag = c.status->idTag,
                                                                    .certificateStatus = c.status->status});
            // The status has to be handled before the authorization request, which decides on the
            // stored value.
            turn();
        }
        // A status is kept only if its id tag matches a stored contract id. In the case of another
        // driver's id the tag equals the claimed id, yet nothing was stored to match it, so the
        // status stays empty. A tag in other case still matches, and the log shows the leading "#"
        // removed.
        const bool statusKept = c.status && c.status->idTag != "#DEXYZC999999999" && c.idStored;
        EXPECT_EQ(host->stCC.contractCertificateStatus, statusKept ? c.status->status : "");
        // Set for failing cases too, so their FAILED codes cannot come merely from an
        // authorization that is still outstanding.
        host->stCC.contractAuthDone = true;
        stack().responseCodes.clear();
        stack().IndContractAuthentication(kSession, c.signature);
        EXPECT_EQ(stack().responseCodes, c.authorizationCodes);
        // Every later response of the session carries the failure.
        stack().responseCodes.clear();
        std::uint8_t evStatus[8] = {1, 50};
        // The cable check stands for the rest of the session. It carries FAILED in exactly those
        // cases where the failure flag is 1; a revoked contract fails its authorization without
        // setting that flag.
        stack().IndCableCheck(kSession, evStatus);
        EXPECT_EQ(stack().responseCodes, c.laterCodes);
        for (const auto& line : c.logs) EXPECT_EQ(lines(line), 1u) << line;
    }
}

// The certificate manager is loaded here, so the failure comes from the empty chain and not from a
// missing manager, which would log another reason.
TEST_F(PlugAndCharge, AFailingHelperFailsClosed) {
    build(false, true);
    // An error of a helper (here: the stack hands over no certificate at all, which the chain
    // builder refuses) counts as a failed verification, never as a good chain.
    EXPECT_FALSE(validate({}));
    EXPECT_EQ(host->stCC.setResponseCodeFailed, 1);
    EXPECT_EQ(lines("ValidCertC;ERROR: Local verification of contract certificate failed, reason: empty contract "
                    "certificate chain"),
              1u);
}

TEST_F(PlugAndCharge, CertificateRequestsAndAnswersPassUnchanged) {
    build(false, true);
    // The largest unsigned 64-bit value: a detour through a signed or floating-point type would
    // change its digits.
    host->stPEV.pevSessionId = 18446744073709551615ull;
    std::vector<std::uint8_t> exi(5120);
    // Steps of 7 modulo 256 run through all byte values before repeating, so shifted or cut data
    // does not compare equal.
    for (std::size_t i = 0; i < exi.size(); ++i) exi[i] = static_cast<std::uint8_t>(i * 7);
    // Only the first 300 of the 5120 bytes belong to the message; the rest must not be forwarded.
    stack().IndCertificateInstallation(18446744073709551615ull, exi.data(), 300);
    EXPECT_EQ(host->lastStackCallback, "IndCertificateInstallation");
    stack().IndCertificateUpdate(18446744073709551615ull, exi.data(), 0);
    EXPECT_EQ(host->lastStackCallback, "IndCertificateUpdate");
    // Both requests reach the router's receiver only when the loop runs.
    turn();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].sessionId, "18446744073709551615");
    EXPECT_TRUE(requests[0].isInstallRequest);
    EXPECT_EQ(requests[0].exiMessage, std::vector<std::uint8_t>(exi.begin(), exi.begin() + 300));
    EXPECT_FALSE(requests[1].isInstallRequest);
    EXPECT_TRUE(requests[1].exiMessage.empty()) << "an empty stream is forwarded as it is";
    EXPECT_EQ(lines("CertInstal;received EXI stream of length: 300"), 1u);
    EXPECT_EQ(lines("CertUpdate;received EXI stream of length: 0"), 1u);

    // The flag "sent" says whether the bytes reach the stack at all, while "stackResult" is what
    // the stack then returns. A refused stream is sent and logged with result False.
    struct Case {
        const char* name;
        std::string sessionId;
        std::optional<std::vector<std::uint8_t>> exi;
        bool stackResult;
        bool sent;
        std::string logLine;
    };
    const std::string id = "18446744073709551615";
    const std::string sent = "EvCertInst;sent certificate install/update response to stack, length: ";
    // The session id is compared as text: the zero-padded and the hexadecimal form have the same
    // numeric value and are still ignored. A missing stream differs from an empty one, which is
    // passed on with length 0. The 65546-byte stream would shrink to 10 bytes in a 16-bit length,
    // so it is not handed over.
    const std::vector<Case> cases{
        {"leading zero", "0" + id, std::vector<std::uint8_t>{1}, true, false,
         "EvCertInst;received message for other Plug -> ignore"},
        {"hexadecimal", "0xFFFFFFFFFFFFFFFF", std::vector<std::uint8_t>{1}, true, false,
         "EvCertInst;received message for other Plug -> ignore"},
        {"no stream", id, std::nullopt, true, false,
         "EvCertInst;received no EXI stream: the session ends"},
        {"a stream", id, exi, true, true, sent + "5120, result: True"},
        {"empty stream", id, std::vector<std::uint8_t>{}, true, true, sent + "0, result: True"},
        {"refused by the stack", id, std::vector<std::uint8_t>(5113, 1), false, true, sent + "5113, result: False"},
        {"beyond the stack's 16-bit length", id, std::vector<std::uint8_t>(65536 + 10, 2), true, false,
         sent + "65546, result: False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().certificateResponses.clear();
        stack().certificateResult = c.stackResult;
        // The first two cases log the same source and message; without the reset the repeat filter
        // would drop the second line and its count would be 0.
        host->sessionLog().resetCache();
        log.clear();
        bench.router.send(domain::EvCertificateInstallUpdateResponseMsg{.sessionId = c.sessionId, .exiMessage = c.exi});
        turn();
        // Has to be an ASSERT, because the first element is read below.
        ASSERT_EQ(stack().certificateResponses.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(stack().certificateResponses[0], *c.exi) << "the exact bytes";
        }
        EXPECT_EQ(lines(c.logLine), 1u) << c.logLine;
    }
}

// The control process's host and the auxiliary process's central side in two OS processes,
// the records crossing through the mail broker as the launcher sets it up.
TEST(CertificateMessagesAcrossProcesses, RequestAndAnswerKeepTheirBytes) {
    // Done before the fork, so both processes know the same record types.
    domain::registerDomainRecords(framework::RecordRegistry::global());
    // A writable array, because mkdtemp puts the generated name in place of the trailing X
    // characters.
    char pattern[] = "/tmp/i39-mail-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string path = framework::MailBroker::socketPathIn(dir);
    // Constructed before the fork but started only in the parent. The optional allows it to be
    // destroyed ahead of the directory that holds its socket.
    std::optional<framework::MailBroker> broker(std::in_place, path, framework::MailBrokerOptions{.expectedProcesses = 2});
    framework::MailOffice office({.brokerSocket = path});
    // The loops, routers and the host are created after this point, so each process has its own
    // and shares none of their state.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The central side: answers each request with its bytes reversed, the session id as sent.
        framework::Loop loop;
        framework::Router router(loop);
        router.registerHandler<domain::EvCertificateInstallUpdateRequestMsg>(
            [&](const domain::EvCertificateInstallUpdateRequestMsg& m) {
                // Reversing the bytes tells a real answer from a mere echo, and the extra last
                // byte shows that the install flag crossed as well.
                std::vector<std::uint8_t> back(m.exiMessage.rbegin(), m.exiMessage.rend());
                back.push_back(m.isInstallRequest ? 0x11 : 0x22);
                router.send(domain::EvCertificateInstallUpdateResponseMsg{.sessionId = m.sessionId, .exiMessage = back});
            });
        router.registerMailOffice(office, "AUXILIARY");
        auto processor = framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-AUXILIARY");
        // Ended by the parent.
        loop.runUntil([] { return false; }, 30.0);
        ::_exit(0);
    }
    int result = 1;
    {
        // Real time, because two processes cannot share a virtual clock. The inner scope destroys
        // the host and its bench before the broker and the directory go.
        HostBench bench(framework::Loop::Mode::Real);
        broker->start(bench.loop);
        bench.router.registerMailOffice(office, "CONTROL");
        FakeController controller{"Plug1"};
        RecordingQca qca;
        LoopbackPlug plug{"Plug1"};
        security::testing::TestPki pki{bench.dir.path() / "pki"};
        security::testing::PlugAndChargePki pnc{pki, kEmaid};
        // The key folder has to be written before the host is constructed with its path.
        pnc.writeSeccFolder(bench.dir.path() / "v2g", kPassphrase);
        bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
        Tesmaro host(bench.environment, controller, bench.config, *plug.plug, qca,
                     TesmaroOptions{.library = FAKE_recording, .certificateFolder = bench.dir.path() / "v2g"});
        // Above the signed 64-bit maximum, so the id must stay unsigned or text on its way through
        // both processes.
        host.stPEV.pevSessionId = 12345678901234567890ull;
        std::vector<std::uint8_t> exi(256);
        for (std::size_t i = 0; i < exi.size(); ++i) exi[i] = static_cast<std::uint8_t>(i);
        auto& stack = rec(host);
        // Gives both sides a moment of running loop to connect before the first request is sent.
        bench.loop.runUntil([] { return false; }, 0.2);
        stack.IndCertificateInstallation(12345678901234567890ull, exi.data(), 256);
        // Sends the bytes 100, 101, 102; reversed and marked as an update they return as 102, 101,
        // 100, 0x22.
        stack.IndCertificateUpdate(12345678901234567890ull, exi.data() + 100, 3);
        // Waits at most 20 s, less than the child's own limit of 30 s, so the child does not leave
        // first.
        const bool answered = bench.loop.runUntil([&] { return stack.certificateResponses.size() == 2; }, 20.0);
        ::kill(child, SIGKILL);
        // The child is killed and reaped before anything is asserted, so a failed check leaves no
        // process behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        broker->stop();
        // Lets the loop finish what stopping the broker has set off while the bench still exists.
        bench.loop.runUntil([] { return false; }, 0.1);
        // Guards the indexed access below. The answers are expected in the order of the requests,
        // install first.
        ASSERT_TRUE(answered);
        std::vector<std::uint8_t> install(exi.rbegin(), exi.rend());
        install.push_back(0x11);
        EXPECT_EQ(stack.certificateResponses[0], install);
        EXPECT_EQ(stack.certificateResponses[1], (std::vector<std::uint8_t>{102, 101, 100, 0x22}));
        result = 0;
    }
    // The broker is destroyed before the directory with its socket is removed.
    broker.reset();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace vehiclelink
