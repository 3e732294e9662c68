/*
 * Checks how Drumvale turns a channel name into link name, URL and subprotocol, and how it judges
 * the certificate files it finds. The naming tests call the static _clarifyConnectionType() and
 * need neither files nor a loop. The certificate tests fill a fresh work directory, construct a
 * Drumvale, and compare its logged messages, hasValidCertificates and TLS contexts. Files must be
 * written before construction, because the constructor reads them. The loop is never run here, so
 * links get no further than starting to connect.
 */
#include "midfm/DrumvaleTestSupport.hpp"

#include "mid/midfm/Drumvale.hpp"
#include "mid/midfm/FmDefinitions.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

using mid::Drumvale;
using mid::FmD;
using mid::testing::FmWorkDir;
using mid::testing::kClientMessage;
using mid::testing::kRootMessage;
using security::testing::CertificateRequest;

namespace {

using Link = Drumvale::LinkDescription;

// Link and the case table hold std::string, which a string_view does not convert to implicitly.
std::string s(std::string_view v) {
    return std::string(v);
}

}  // namespace

TEST(DrumvaleChannels, ChannelNamesGiveLinkNameUrlAndSubprotocol) {
    struct Case {
        std::string name;
        // Holds a number or a text; the text form keeps a leading zero, so "01" appears in the URL
        // as written.
        std::optional<Drumvale::ChannelNumber> number;
        bool readLastTx;
        Link expected;
    };
    const std::string base = "wss://10.0.0.7/";
    // Configuration channels take the URL path from a name of their own and ignore both number and
    // flag: number 3 with readLastTx true still ends in CONFIG_SET_LEGAL_TIME. In the other cases
    // the number is the path, and only the transaction channel adds the last-transaction postfix.
    // With no number the URL ends at the slash.
    const std::vector<Case> cases{
        {s(FmD::CONFIG_TIME_CONNECTION_NAME),
         3,
         true,
         {s(FmD::CONFIG_SET_LEGAL_TIME), base + s(FmD::CONFIG_SET_LEGAL_TIME),
          s(FmD::CONFIG_SUB_PROTOCOL)}},
        {s(FmD::CONFIG_INFO_CONNECTION_NAME),
         std::nullopt,
         false,
         {s(FmD::CONFIG_GET_EMETER_INFO), base + s(FmD::CONFIG_GET_EMETER_INFO),
          s(FmD::CONFIG_SUB_PROTOCOL)}},
        {s(FmD::RT_CONNECTION),
         2,
         true,
         {s(FmD::RT_CONNECTION), base + "2", s(FmD::RT_SUB_PROTOCOL)}},
        {s(FmD::TX_CONNECTION),
         1,
         false,
         {s(FmD::TX_CONNECTION), base + "1", s(FmD::TRANSACTION_SUB_PROTOCOL)}},
        {s(FmD::TX_CONNECTION),
         std::string("01"),
         true,
         {s(FmD::TX_CONNECTION), base + "01" + s(FmD::LAST_TRANSACTION_POSTFIX),
          s(FmD::TRANSACTION_SUB_PROTOCOL)}},
        // Both markers: real time wins.
        {"FMP_TXRT", 4, true, {"FMP_TXRT", base + "4", s(FmD::RT_SUB_PROTOCOL)}},
        // A schema prefix without marker: empty subprotocol.
        {"FMP_XY", 5, true, {"FMP_XY", base + "5", ""}},
        {"FMP_", std::nullopt, false, {"FMP_", base, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Drumvale::_clarifyConnectionType(c.name, "10.0.0.7", c.number, c.readLastTx),
                  c.expected)
            << c.name;
    }
}

TEST(DrumvaleChannels, NamesOutsideTheSchemaAreRefused) {
    // One name lacks the underscore, one is in lower case, and two carry a valid marker behind a
    // wrong prefix, so the marker alone is not enough.
    for (const char* name : {"FMP", "", "XYZ_RT", "fmp_RT", "FMX_TX"}) {
        try {
            Drumvale::_clarifyConnectionType(name, "10.0.0.7", 1, false);
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "channelName not in defined naming schema");
        }
    }
}

class DrumvaleCertificates : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.pki.makeCa({.commonName = "Module Root"});
        auto chargerCa = dir.pki.makeCa({.commonName = "Charger CA"});
        client = dir.pki.makeLeaf({.commonName = "charger-client", .clientAuth = true}, chargerCa);
        // The validity window opened 48 hours ago and closed one hour ago, so the certificate is
        // well formed and fails on its date alone.
        expiredRoot = dir.pki.makeCa({.commonName = "Old Root",
                                      .notBefore = std::chrono::hours(-48),
                                      .notAfter = std::chrono::hours(-1)});
        expiredClient = dir.pki.makeLeaf({.commonName = "old-client",
                                          .notBefore = std::chrono::hours(-48),
                                          .notAfter = std::chrono::hours(-1),
                                          .clientAuth = true},
                                         chargerCa);
    }
    // The certificate directory is read during construction, so a test arranges its files before
    // calling this. The default password matches that of putClient().
    std::unique_ptr<Drumvale> make(std::string password = "pw-secret-1") {
        return std::make_unique<Drumvale>(loop, dir.logger, password);
    }
    void putClient(const security::testing::IssuedCertificate& cert,
                   const std::string& password = "pw-secret-1") {
        dir.put(FmD::CLIENT_CERT, dir.pki.writePkcs12(cert, password, "client.p12"));
    }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    FmWorkDir dir;
    security::testing::IssuedCertificate root, client, expiredRoot, expiredClient;
};

TEST_F(DrumvaleCertificates, ValidArchiveAndRootGiveTheClientContext) {
    putClient(client);
    dir.put(FmD::ROOT_CERT, root.certFile);
    auto drumvale = make();
    EXPECT_TRUE(drumvale->hasValidCertificates);
    EXPECT_NE(drumvale->clientContext(), nullptr);
    EXPECT_TRUE(dir.capture->lines.empty());
    // Has lines to look at only when the expectation above failed, which does not stop the test;
    // it then tells whether the password was written into one.
    for (const auto& line : dir.capture->lines)
        EXPECT_EQ(line.find("pw-secret"), std::string::npos);
}

TEST_F(DrumvaleCertificates, MessagesForMissingRejectedAndExpiredFiles) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> messages;
        bool valid;
    };
    // MID_CERT stands in when ROOT_CERT is missing or cannot be parsed, and no message is logged
    // then. An expired ROOT_CERT is different: it parses, so it is judged as it is and the valid
    // fallback does not rescue it.
    const std::vector<Case> cases{
        {"client missing",
         [&] { dir.put(FmD::ROOT_CERT, root.certFile); },
         {kClientMessage},
         false},
        {"both missing", [] {}, {kClientMessage, kRootMessage}, false},
        {"root missing, fallback root valid",
         [&] {
             putClient(client);
             dir.put(FmD::MID_CERT, root.certFile);
         },
         {},
         true},
        {"root unreadable as PEM, fallback root valid",
         [&] {
             putClient(client);
             dir.write(FmD::ROOT_CERT, "garbage");
             dir.put(FmD::MID_CERT, root.certFile);
         },
         {},
         true},
        {"root expired, fallback root valid",
         [&] {
             putClient(client);
             dir.put(FmD::ROOT_CERT, expiredRoot.certFile);
             dir.put(FmD::MID_CERT, root.certFile);
         },
         {kRootMessage},
         false},
        {"client expired",
         [&] {
             putClient(expiredClient);
             dir.put(FmD::ROOT_CERT, root.certFile);
         },
         {kClientMessage},
         false},
        {"wrong password",
         [&] {
             putClient(client, "another-password");
             dir.put(FmD::ROOT_CERT, root.certFile);
         },
         {kClientMessage},
         false},
        {"damaged archive",
         [&] {
             dir.write(FmD::CLIENT_CERT, "not an archive");
             dir.put(FmD::ROOT_CERT, root.certFile);
         },
         {kClientMessage},
         false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty directory and an empty capture, otherwise files or
        // messages of the case before would count.
        std::filesystem::remove_all(dir.certDir);
        std::filesystem::create_directories(dir.certDir);
        dir.capture->lines.clear();
        c.arrange();
        auto drumvale = make();
        // The lists are compared in order, so with both files missing the client message must come
        // before the root one.
        EXPECT_EQ(dir.capture->lines, c.messages) << c.what;
        EXPECT_EQ(drumvale->hasValidCertificates, c.valid) << c.what;
        EXPECT_EQ(drumvale->clientContext() != nullptr, c.valid) << c.what;
    }
}

TEST_F(DrumvaleCertificates, EmptyPasswordStillOpensTheFileAsArchive) {
    putClient(client, "");
    dir.put(FmD::ROOT_CERT, root.certFile);
    EXPECT_TRUE(make("")->hasValidCertificates);
    // A PEM certificate in place of the archive is refused.
    dir.put(FmD::CLIENT_CERT, client.certFile);
    // The root certificate is still in place, so the client file alone causes the refusal.
    EXPECT_FALSE(make("")->hasValidCertificates);
}

TEST_F(DrumvaleCertificates, AFileThatCannotBeReadFailsConstruction) {
    putClient(client);
    // A directory under the root certificate's name exists but cannot be read as a file. That
    // throws, unlike a missing file, which only leads to a message.
    std::filesystem::create_directories(dir.certDir / std::string(FmD::ROOT_CERT));
    EXPECT_THROW(make(), std::filesystem::filesystem_error);
}

TEST_F(DrumvaleCertificates, TransactionLinksNeedTheClientContextOtherLinksDoNot) {
    auto drumvale = make();
    ASSERT_FALSE(drumvale->hasValidCertificates);
    auto tx = drumvale->createFactoryForChannelType("127.0.0.1:1", s(FmD::TX_CONNECTION), 1);
    EXPECT_EQ(tx->protocols(), std::vector<std::string>{s(FmD::TRANSACTION_SUB_PROTOCOL)});
    // The link object can be created without certificates, but opening it with the client context
    // is refused before any attempt: it is not connecting and has no TLS context.
    EXPECT_FALSE(drumvale->openProtocolOnConnection(*tx, true));
    EXPECT_FALSE(tx->isConnecting());
    EXPECT_EQ(tx->tlsContext(), nullptr);

    auto rt = drumvale->createFactoryForChannelType("127.0.0.1:1", s(FmD::RT_CONNECTION), 1);
    EXPECT_TRUE(drumvale->openProtocolOnConnection(*rt));
    EXPECT_TRUE(rt->isConnecting());
    // Verified against the module root even without client certificate.
    EXPECT_EQ(rt->tlsContext(), drumvale->channelContext());

    putClient(client);
    dir.put(FmD::ROOT_CERT, root.certFile);
    auto valid = make();
    auto tx2 = valid->createFactoryForChannelType("127.0.0.1:1", s(FmD::TX_CONNECTION), 1);
    EXPECT_TRUE(valid->openProtocolOnConnection(*tx2, true));
    EXPECT_EQ(tx2->tlsContext(), valid->clientContext());
}

TEST_F(DrumvaleCertificates, LinkFactoryCarriesUrlNameAndEmptySubprotocol) {
    auto drumvale = make();
    auto link = drumvale->createFactoryForChannelType("10.1.2.3", "FMP_XY", std::string("7"));
    EXPECT_EQ(link->url(), "wss://10.1.2.3/7");
    EXPECT_EQ(link->linkName(), "FMP_XY");
    EXPECT_EQ(link->protocols(), std::vector<std::string>{""});
    EXPECT_THROW(drumvale->createFactoryForChannelType("10.1.2.3", "NOPE"), std::invalid_argument);
}
