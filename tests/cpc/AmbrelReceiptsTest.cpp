/*
 * Hands receipts for card sessions that have already ended to the charge point controller by two
 * routes: the terminal's text, matched by card number, and the central system's link, matched by
 * transaction id. Either route writes into the ended session's "receipt" object and raises a
 * display event, so the tests look at both. The terminal's link is checked by undoing it: strip
 * the endpoint, decode Base64, decompress Brotli and compare with the text the generator formats.
 * ReceiptsBench plants the ended entry directly and needs start() before a delivery, while
 * RestartBench finishes sessions through the controller and boots again to show what survives.
 */
#include "CpcHarness.hpp"

#include "cpc/ReceiptEncoding.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace cpctest;

const std::string kEndpoint = "https://receipts.example/r?d=";

// Collects six bits per character and emits a byte whenever eight are there. "Zg==" gives 25 and
// 32, twelve bits in all: the top eight are 0x66, 'f', and the four left over are dropped.
std::string base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = value(c);
        // An EXPECT, because gtest's ASSERT macros need a function that returns void. The decoding
        // goes on after a failure.
        EXPECT_GE(v, 0) << "not Base64: " << c;
        // Old bits are not cleared: they shift out at the top of the unsigned value, and the mask
        // below keeps just the newest whole byte.
        bits = (bits << 6) | std::uint32_t(v);
        // count is the number of bits not yet emitted. It runs 6, 4, 2, 0 after successive
        // characters, so four characters yield three bytes.
        if ((count += 6) >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string brotliDecompress(const std::string& data) {
    // The one-shot decoder needs all its output room up front: a text over 65536 bytes fails the
    // expectation below. size goes in as the room and comes back as the bytes written.
    std::string out(1 << 16, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                                      &size, reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

// One plug with a cloud terminal; payment cards allowed; an ended paid session of card
// "04A21F" with transaction 42.
struct ReceiptsBench {
    CpcHarness h;
    std::shared_ptr<RecordingDisplay> display;
    // A handle to the controller's stored entry, not a snapshot, so receiptMember() sees what a
    // later delivery adds.
    domain::EndedSessionInfo ended;

    // The configuration and devices go in before boot(), the ended session after it, once the
    // controller exists. The endpoint is JSON so that a test can also pass null.
    void start(const std::string& receiptMode, const nlohmann::ordered_json& endpoint = kEndpoint) {
        h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h.set("Dispenser/PaymentTerminal/ReceiptMode", receiptMode);
        h.set("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint", endpoint);
        h.set("Dispenser/PaymentTerminal/ReceiptHeader", "Charging Ltd.");
        // The non-ASCII letters show that UTF-8 bytes survive compression and encoding unchanged.
        h.set("Dispenser/PaymentTerminal/ReceiptFooter", "Grüße – thank you");
        display = h.addDisplay("HMI-Front");
        h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(0);
        ended = h.cpc->_endedSessions.addInfo(
            {{"plugName", "Plug0"},
             {"idTag", "04A21F"},
             {"transactionId", 42},
             {"receipt", {{"Energy", "12.5 kWh"}, {"Total", "4.38 EUR"}}}});
        // Drops what booting recorded, so that the tests can compare the whole event list.
        h.events.clear();
        h.logs.clear();
    }
    std::string receiptMember(const std::string& key) const {
        const auto& receipt = (*ended)["receipt"];
        return receipt.contains(key) ? receipt[key].get<std::string>() : std::string("<none>");
    }
    // The text comes from the controller's own generator, so the tests check the encoding and the
    // choice of items, not the layout. The items repeat those stored by start(); change both
    // together.
    std::string expectedText(const std::string& terminalReceipt) const {
        return h.cpc->_receiptItemsGenerator->formatFinalReceipt(
            terminalReceipt, {{"Energy", "12.5 kWh"}, {"Total", "4.38 EUR"}});
    }
};

struct AmbrelReceipts : ::testing::Test, ReceiptsBench {};

TEST_F(AmbrelReceipts, TheQrLinkIsTheEndpointAndTheDecodableReceipt) {
    start(domain::ReceiptModes::SUMMARY_AND_QR_CODE);
    std::vector<std::string> logged;
    h.cpc->receivedReceiptFromTerminal("04A21F", "VISA ****1234\nAUTH 0042",
                                       [&](const std::string& line) { logged.push_back(line); });
    const std::string link = receiptMember("encodedReceipt");
    ASSERT_EQ(link.rfind(kEndpoint, 0), 0u) << link;
    const std::string text = brotliDecompress(base64Decode(link.substr(kEndpoint.size())));
    EXPECT_EQ(text, expectedText("VISA ****1234\nAUTH 0042"));
    EXPECT_NE(text.find("Grüße"), std::string::npos);
    EXPECT_EQ(logged, std::vector<std::string>{"QR encoded receipt: " + link});
    EXPECT_EQ(h.events.events, std::vector<std::string>{"HMI-Front.updateQrEncodedReceipt"});
}

TEST_F(AmbrelReceipts, TheBrotliToolDecodesTheLink) {
    // The shell's exit status is nonzero where the tool is not installed; the test is then
    // skipped, not failed.
    if (std::system("command -v brotli >/dev/null 2>&1") != 0) GTEST_SKIP() << "no brotli tool";
    start(domain::ReceiptModes::SUMMARY_AND_QR_CODE);
    h.cpc->receivedReceiptFromTerminal("04A21F", "MASTERCARD ****9876");
    const auto encoded = receiptMember("encodedReceipt").substr(kEndpoint.size());
    const auto in = h.dir / "receipt.b64";
    const auto out = h.dir / "receipt.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell reads it.
    std::ofstream(in) << encoded;
    const std::string command = "base64 -d '" + in.string() + "' | brotli -d -c > '" +
                                out.string() + "'";
    // A shell pipeline reports the status of its last command, here brotli. Trouble in base64
    // shows through brotli's failure or the text comparison.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(), expectedText("MASTERCARD ****9876"));
}

// At the second delivery the receipt object already holds the first link. The expected text has
// just the two planted items, so a link taken along as an item would break the comparison.
TEST_F(AmbrelReceipts, ASecondDeliveryReplacesTheLinkWithoutTheOldOneInTheText) {
    start(domain::ReceiptModes::SUMMARY_AND_QR_CODE);
    h.cpc->receivedReceiptFromTerminal("04A21F", "first");
    h.cpc->receivedReceiptFromTerminal("04A21F", "second");
    const std::string link = receiptMember("encodedReceipt");
    EXPECT_EQ(brotliDecompress(base64Decode(link.substr(kEndpoint.size()))),
              expectedText("second"));
    EXPECT_EQ(h.events.count("HMI-Front.updateQrEncodedReceipt"), 2);
}

// Each row lacks one condition for the link: a mode that has both summary and QR code, an endpoint
// that is neither empty nor null, or a card with an ended session.
TEST_F(AmbrelReceipts, WithoutQrReceiptOrSessionNothingHappens) {
    struct Case {
        std::string mode;
        nlohmann::ordered_json endpoint;
        std::string identifier;
    };
    for (const auto& c : std::vector<Case>{
             {domain::ReceiptModes::SUMMARY, kEndpoint, "04A21F"},
             {domain::ReceiptModes::QR_CODE, kEndpoint, "04A21F"},
             {domain::ReceiptModes::SUMMARY_AND_QR_CODE, "", "04A21F"},
             {domain::ReceiptModes::SUMMARY_AND_QR_CODE, nullptr, "04A21F"},
             {domain::ReceiptModes::SUMMARY_AND_QR_CODE, kEndpoint, "FFFFFF"},
         }) {
        // dump() prints the empty endpoint as "" and the null one as null, which tells those rows
        // apart in a failure.
        SCOPED_TRACE(c.mode + " " + c.endpoint.dump() + " " + c.identifier);
        // A new bench per row keeps one row's configuration and events out of the next. The
        // fixture's own bench stays unstarted here.
        ReceiptsBench fixture;
        fixture.start(c.mode, c.endpoint);
        bool logged = false;
        fixture.h.cpc->receivedReceiptFromTerminal(c.identifier, "receipt",
                                                   [&](const std::string&) { logged = true; });
        EXPECT_FALSE(logged);
        EXPECT_EQ(fixture.receiptMember("encodedReceipt"), "<none>");
        EXPECT_TRUE(fixture.h.events.events.empty());
    }
}

TEST_F(AmbrelReceipts, AnEndedSessionWithoutReceiptIsLeftAlone) {
    start(domain::ReceiptModes::SUMMARY_AND_QR_CODE);
    // This entry has its own card, so the delivery below matches it and not the one planted by
    // start().
    auto bare = h.cpc->_endedSessions.addInfo({{"plugName", "Plug0"}, {"idTag", "0BB001"}});
    h.cpc->receivedReceiptFromTerminal("0BB001", "receipt");
    EXPECT_FALSE(bare->contains("receipt"));
    EXPECT_TRUE(h.events.events.empty());
}

TEST_F(AmbrelReceipts, TheCloudReceiptLinkIsStoredAndShown) {
    start(domain::ReceiptModes::NONE);
    const std::string url = "https://pay.example/receipt/42";
    struct Case {
        std::optional<std::string> text;
        std::string shown;
    };
    // A missing or empty text falls back to the link itself. The rows share one session, so the
    // last one must also overwrite the text left before it.
    for (const auto& c : std::vector<Case>{{std::nullopt, url}, {"", url}, {"Scan me", "Scan me"}}) {
        SCOPED_TRACE(c.shown);
        h.events.clear();
        h.cpc->receivedReceiptFromOCPP(42, url, "2024-05-01T12:00:00Z", c.text);
        EXPECT_EQ(receiptMember("cloudTerminalUrl"), url);
        EXPECT_EQ(receiptMember("cloudTerminalText"), c.shown);
        EXPECT_EQ(h.events.events, std::vector<std::string>{"HMI-Front.updateCloudReceipt"});
    }
}

TEST_F(AmbrelReceipts, ACloudReceiptForATransactionWithoutEndedSessionIsDropped) {
    start(domain::ReceiptModes::NONE);
    // The planted session has transaction 42, so 43 matches nothing and must not fall back to the
    // latest entry.
    h.cpc->receivedReceiptFromOCPP(43, "https://pay.example/receipt/43", "", "text");
    EXPECT_EQ(receiptMember("cloudTerminalUrl"), "<none>");
    EXPECT_TRUE(h.events.events.empty());
}

// A charger with a card terminal whose card sessions end with a receipt; restart() brings the
// charge point controller back on the same files.
struct RestartBench {
    CpcHarness h;

    RestartBench() {
        h.set("Dispenser/Pricing/EnergyPrice", 0.5);
        h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h.set("Dispenser/PaymentTerminal/ReceiptMode", domain::ReceiptModes::SUMMARY_AND_QR_CODE);
        h.set("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint", kEndpoint);
        h.addDisplay("HMI-Front");
        h.addTerminal(0, "Payter", {domain::AuthenticationMethods::EMV});
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(0);
    }
    // A card session that ends on the plug with its receipt.
    void endCardSession(const std::string& card, std::int64_t transactionId) {
        // The session is created already stopped, and its fields are filled in before
        // _finishSession() so that they are there when the ended entry is made. Removing it
        // afterwards frees the plug for another call.
        auto session = h.sessionIn("Plug0", domain::Sessions::TRANSACTION_STOPPED, card);
        session->user->bIsEMV = true;
        session->transactionId = transactionId;
        session->priceCalculator = h.cpc->_priceManager->getNewPriceCalculator("Plug0");
        h.cpc->_finishSession(session);
        h.cpc->_sessions->removeSession(session);
    }
    // Entries fetched through ended() before this call come from the old controller; fetch them
    // again to see what was restored.
    void restart() {
        h.cpc.reset();
        h.sim.reset();
        h.boot(0);
        h.events.clear();
    }
    std::vector<domain::EndedSessionInfo> ended() const {
        return h.cpc->getEndedTransactionInfo();
    }
    // Asks the running controller for the path, so it must not be called between a reset and the
    // next boot.
    fs::path file() const {
        return h.cpc->_sessions->file().parent_path() / "endedSessions.json";
    }
};

// The terminal's receipt and the central system's receipt link that arrive after a restart
// still reach the card session that ended before it, and what they add outlives the next
// restart. The file keeps the card's number masked, readable by its owner alone.
TEST(AmbrelReceiptsAfterARestart, AReceiptArrivingAfterARestartReachesItsSession) {
    const std::string card = "4111111111111111";
    RestartBench b;
    b.endCardSession(card, 42);
    b.restart();
    ASSERT_EQ(b.ended().size(), 1u);
    // Twelve of the sixteen digits are starred and the last four stay. The delivery below brings
    // the full number, so it has to be matched by its masked form.
    EXPECT_EQ((*b.ended()[0])["idTag"], "************1111");
    b.h.cpc->receivedReceiptFromTerminal(card, "VISA ****1111\nAUTH 0042");
    b.h.cpc->receivedReceiptFromOCPP(42, "https://pay.example/receipt/42", "", std::nullopt);
    EXPECT_EQ(b.h.events.events,
              (std::vector<std::string>{"HMI-Front.updateQrEncodedReceipt",
                                        "HMI-Front.updateCloudReceipt"}));
    b.restart();
    // Still one entry: the deliveries must update the stored entry, not append a copy.
    ASSERT_EQ(b.ended().size(), 1u);
    const auto& receipt = (*b.ended()[0])["receipt"];
    ASSERT_TRUE(receipt.contains("encodedReceipt")) << receipt.dump();
    EXPECT_EQ(receipt["encodedReceipt"].get<std::string>().rfind(kEndpoint, 0), 0u);
    EXPECT_EQ(receipt.value("cloudTerminalUrl", ""), "https://pay.example/receipt/42");

    // The mask leaves out the set-id and sticky bits; what remains must be exactly owner read and
    // write, 0600.
    EXPECT_EQ(fs::status(b.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::stringstream text;
    text << std::ifstream(b.file()).rdbuf();
    EXPECT_EQ(text.str().find(card), std::string::npos);
    // Catches a file that holds the hidden digits apart from the last four, which the search for
    // the whole number would miss.
    EXPECT_EQ(text.str().find(card.substr(0, 12)), std::string::npos);
}

// Known after a restart by its masked number only, a card's session gets no receipt while
// another restored session has the same masked number; an entry older than a day is gone.
TEST(AmbrelReceiptsAfterARestart, AnAmbiguousMaskedNumberGetsNoReceiptAndOldEntriesGo) {
    {
        RestartBench b;
        b.endCardSession("4111111111111111", 1);
        // Both cards mask to ************1111, so after the restart even the full number of one
        // cannot tell the two entries apart.
        b.endCardSession("5500000000001111", 2);
        b.restart();
        ASSERT_EQ(b.ended().size(), 2u);
        b.h.cpc->receivedReceiptFromTerminal("5500000000001111", "MASTERCARD ****1111");
        for (const auto& entry : b.ended()) EXPECT_FALSE((*entry)["receipt"].contains("encodedReceipt"));
        EXPECT_TRUE(b.h.events.events.empty());
        // A session ended since the restart is known by its full number.
        b.endCardSession("5500000000001111", 3);
        b.h.cpc->receivedReceiptFromTerminal("5500000000001111", "MASTERCARD ****1111");
        EXPECT_TRUE((*b.ended().back())["receipt"].contains("encodedReceipt"));
    }
    {
        RestartBench b;
        b.endCardSession("4111111111111111", 1);
        b.h.cpc.reset();
        // 25 * 3600 is 90000 seconds, one hour more than a day. The controller is already down
        // when the clock moves, so the entry's age is judged by the next one.
        b.h.loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                    std::chrono::seconds(1714564800 + 25 * 3600));
        b.restart();
        EXPECT_TRUE(b.ended().empty());
    }
}

TEST(ReceiptEncoding, Base64UsesTheStandardAlphabetAndPadding) {
    EXPECT_EQ(cpc::base64Encode(""), "");
    EXPECT_EQ(cpc::base64Encode("f"), "Zg==");
    EXPECT_EQ(cpc::base64Encode("fo"), "Zm8=");
    EXPECT_EQ(cpc::base64Encode("foo"), "Zm9v");
    // These bytes split into the six-bit values 62, 63, 62, 63, the two that the URL-safe alphabet
    // writes differently.
    EXPECT_EQ(cpc::base64Encode("\xfb\xff\xbf"), "+/+/");
    // Even an empty receipt must give a complete Brotli stream, since the helper expects the
    // decoder to succeed.
    EXPECT_EQ(brotliDecompress(base64Decode(cpc::encodeReceipt(""))), "");
}

}  // namespace
