// The two contexts against real TLS servers (openssl s_server on 127.0.0.1). The platform's
// default authorities are pointed at a test root through SSL_CERT_FILE, which OpenSSL's default
// verify paths honour.

#include "security/Nimbrel.hpp"
#include "security/X509Certificate.hpp"
#include "security/support/TestPki.hpp"
#include "security/support/TlsProbe.hpp"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <iostream>
#include <memory>

using security::Nimbrel;
using security::X509Certificate;
using namespace security::testing;

namespace {

// Whether this machine's TLS library offers the suite at all: a library built or patched without
// finite-field DHE has none, and its s_server refuses to start with one.
bool libraryOffers(const std::string& suite) {
    // SSL_CTX_set_cipher_list() returns 0 when no suite up to TLS 1.2 matches, so the answer comes
    // from the library itself and no server has to be started. A failed allocation counts as not
    // offered.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
    return ctx && SSL_CTX_set_cipher_list(ctx.get(), suite.c_str()) == 1;
}

// The certificates and the environment are set up once for the suite and shared by its tests. Each
// test builds its own Nimbrel, and connect() starts a new server for each handshake, so no
// connection state passes between tests.
class NimbrelServer : public ::testing::Test {
  protected:
    // Runs before any test constructs a Nimbrel, so the environment already points at the test
    // root when a context loads the platform's authorities.
    static void SetUpTestSuite() {
        tmp = new TempDir();
        pki = new TestPki(tmp->path());
        platformCa = pki->makeCa({.commonName = "Platform Root"});
        otherCa = pki->makeCa({.commonName = "Central System Root"});
        localhost = pki->makeLeaf(
            {.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}},
            platformCa);
        // Signed by the trusted root but issued for another name, which leaves the host check as
        // the only reason to refuse it.
        otherHost = pki->makeLeaf({.commonName = "other.example", .dnsNames = {"other.example"}},
                                  platformCa);
        // The suites in EachContextOffersItsSuitesOnly authenticate with RSA, and a server holding
        // an EC key could not negotiate them.
        rsaLocalhost = pki->makeLeaf(
            {.commonName = "localhost", .dnsNames = {"localhost"}, .rsa = true}, platformCa);
        // Same name as localhost but under the other root, so acceptance depends on the trust
        // store alone.
        otherCaLocalhost =
            pki->makeLeaf({.commonName = "localhost", .dnsNames = {"localhost"}}, otherCa);
        setenv("SSL_CERT_FILE", platformCa.certFile.c_str(), 1);
        // Replaces the library's default certificate directory as well. With the file alone
        // redirected, roots installed on the machine could still be found there.
        setenv("SSL_CERT_DIR", tmp->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        delete pki;
        delete tmp;
    }

    // Runs one handshake with the manager's current context and returns the error text, which is
    // empty on success. The host is passed separately from the manager's own host name, so both
    // must be given when a test connects by address.
    static std::string connect(const IssuedCertificate& server, std::vector<std::string> args,
                               Nimbrel& manager, const std::string& host = "localhost") {
        OpensslServer peer(server.certFile.string(), server.keyFile.string(), std::move(args));
        return tlsHandshake(host, peer.port(), manager.getCertifiedSSLContext());
    }
    // Without a trust argument, setTrustStore() is not called and the platform's authorities
    // apply. With one, exactly the listed certificates are used.
    static Nimbrel strong(const std::string& host = "localhost",
                          std::optional<std::vector<const IssuedCertificate*>> trust = {}) {
        Nimbrel manager(host);
        if (trust) {
            Nimbrel::TrustStore store;
            for (const auto* c : *trust) store.push_back(X509Certificate::fromPem(c->certPem));
            manager.setTrustStore(std::move(store));
        }
        // Must follow setTrustStore(), because a store takes effect only when the next strong
        // context is built.
        manager.setREDCRACompliantContext();
        return manager;
    }

    static inline TempDir* tmp = nullptr;
    static inline TestPki* pki = nullptr;
    static inline IssuedCertificate platformCa, otherCa, localhost, otherHost, rsaLocalhost,
        otherCaLocalhost;
};

}  // namespace

TEST_F(NimbrelServer, DefaultContextAcceptsAVerifiedServerAndRefusesAnotherHost) {
    Nimbrel manager("localhost");
    EXPECT_EQ(connect(localhost, {}, manager), "");
    // The chain is valid here, so "mismatch" in the error shows that the name was the cause and
    // not an unknown issuer.
    const auto refused = connect(otherHost, {}, manager);
    EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;
    EXPECT_NE(refused.find("mismatch"), std::string::npos) << refused;
}

TEST_F(NimbrelServer, DefaultContextChecksAnAddressAgainstTheCertificate) {
    Nimbrel byAddress("127.0.0.1");
    EXPECT_EQ(connect(localhost, {}, byAddress, "127.0.0.1"), "");
    // This certificate lists a DNS name and no address, so nothing in it can match 127.0.0.1.
    const auto refused = connect(otherHost, {}, byAddress, "127.0.0.1");
    EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;
}

TEST_F(NimbrelServer, StrongContextWithPlatformAuthorities) {
    Nimbrel manager = strong();
    EXPECT_EQ(connect(localhost, {}, manager), "");
    // The -cipher option governs suites up to TLS 1.2 only. Without -tls1_2 the peers could settle
    // on TLS 1.3 and the named suite would not be tested.
    EXPECT_EQ(connect(localhost, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, manager),
              "");
    EXPECT_EQ(connect(localhost, {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, manager),
              "");
    const auto refused = connect(otherHost, {}, manager);
    EXPECT_NE(refused.find("mismatch"), std::string::npos) << refused;
}

TEST_F(NimbrelServer, EachContextOffersItsSuitesOnly) {
    struct Case {
        // The suite name must stay the third argument, since the loop reads it as server[2] for
        // the availability check and for the messages.
        std::vector<std::string> server;
        bool defaultAccepts;  // the legacy setting accepts them all, the strong context none
    };
    const Case cases[]{
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
        {{"-tls1_2", "-cipher", "AES128-SHA"}, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"}, true},
        {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, true},
    };
    for (const auto& c : cases) {
        // A missing suite is skipped before any server starts, otherwise a failed start would look
        // like a refusal by the client.
        if (!libraryOffers(c.server[2])) {
            std::cout << "skipped " << c.server[2] << ": the TLS library offers no such suite\n";
            continue;
        }
        Nimbrel byDefault("localhost");
        // Compares success with the expectation: for AES128-SHA the error text is not empty,
        // empty() is false, and that equals defaultAccepts.
        EXPECT_EQ(connect(rsaLocalhost, c.server, byDefault).empty(), c.defaultAccepts) << c.server[2];
        Nimbrel legacy("localhost", Nimbrel::LegacyCiphers::Allowed);
        // The legacy handshake also proves that the server works with this suite, so a refusal by
        // the other two contexts is down to their settings.
        EXPECT_EQ(connect(rsaLocalhost, c.server, legacy), "") << c.server[2];
        Nimbrel manager = strong();
        EXPECT_NE(connect(rsaLocalhost, c.server, manager), "") << c.server[2];
    }
}

TEST_F(NimbrelServer, DefaultContextRefusesTls11AndAnEcdsaCbcSha1OnlyServer) {
    Nimbrel manager("localhost");
    // SECLEVEL=0 lowers the server's own limits so that it is willing to speak TLS 1.1, which
    // leaves the refusal to the client.
    EXPECT_NE(connect(localhost, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, manager), "");
    EXPECT_NE(connect(localhost, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, manager), "");
    Nimbrel legacy("localhost", Nimbrel::LegacyCiphers::Allowed);
    EXPECT_NE(connect(localhost, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, legacy), "");
    // The same server that the default context refused is accepted here, so the suite was the
    // reason and not the certificate.
    EXPECT_EQ(connect(localhost, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, legacy), "");
}

TEST_F(NimbrelServer, StrongContextRefusesTls11) {
    Nimbrel manager = strong();
    EXPECT_NE(connect(localhost, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, manager), "");
}

TEST_F(NimbrelServer, StrongContextTrustsExactlyItsTrustStore) {
    // A given store replaces the platform's authorities: localhost is refused below although its
    // root is in SSL_CERT_FILE.
    Nimbrel onlyCs = strong("localhost", std::vector<const IssuedCertificate*>{&otherCa});
    EXPECT_EQ(connect(otherCaLocalhost, {}, onlyCs), "");
    const auto refused = connect(localhost, {}, onlyCs);
    EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;

    Nimbrel both =
        strong("localhost", std::vector<const IssuedCertificate*>{&otherCa, &platformCa});
    EXPECT_EQ(connect(otherCaLocalhost, {}, both), "");
    EXPECT_EQ(connect(localhost, {}, both), "");

    // The reverse case: with no store given, the other root is unknown and its server is refused.
    Nimbrel platformOnly = strong();
    EXPECT_NE(connect(otherCaLocalhost, {}, platformOnly), "");
}
