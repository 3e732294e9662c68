/*
 * Checks the contexts without a network by reading the settings back from the OpenSSL handle:
 * verify mode, expected host, lowest protocol, suites and trusted roots. native() fetches the
 * handle from the manager's current context, and offeredCiphers() turns it into the suites a
 * client would send. The remaining tests parse certificates and open PKCS#12 archives that TestPki
 * issues into a temporary directory of the test's own. Where a trust store is involved the order
 * of calls matters, since it is read only when a strong context is built.
 */
#include "security/CertificateError.hpp"
#include "security/Nimbrel.hpp"
#include "security/PrivateCertificate.hpp"
#include "security/X509Certificate.hpp"
#include "security/support/TestPki.hpp"

#include "net/TlsClientContext.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/ssl/context.hpp>

#include <fstream>
#include <sstream>

using security::Nimbrel;
using security::X509Certificate;
using namespace security::testing;

namespace {

// The handle belongs to the context and is only borrowed. Fetch it again after
// setREDCRACompliantContext(), which puts another context in place.
SSL_CTX* native(const Nimbrel& manager) {
    return manager.getCertifiedSSLContext()->context().native_handle();
}

// Asks a connection object instead of the context, because SSL_get1_supported_ciphers() leaves out
// suites that the protocol range or security level disables.
std::vector<std::string> offeredCiphers(SSL_CTX* ctx) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), SSL_free);
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl.get());
    // With no usable suite the stack is null and its count is -1, so the loop does not run and the
    // result is empty.
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
        names.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    // Frees the stack only; the suites in it are static objects of the library.
    sk_SSL_CIPHER_free(ciphers);
    return names;
}

// Binary mode matters because PKCS#12 archives are DER and must arrive byte for byte.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Nimbrel, NewManagerHandsOutTheDefaultContextEveryTime) {
    Nimbrel manager("cs.example.com");
    auto first = manager.getCertifiedSSLContext();
    EXPECT_EQ(first, manager.getCertifiedSSLContext());
    EXPECT_FALSE(manager.isStrong());
    EXPECT_EQ(first->serverName(), "cs.example.com");
    SSL_CTX* ctx = native(manager);
    // The mode is a set of flags, so the peer bit is masked out instead of comparing the whole
    // value.
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(SSL_CTX_get0_param(ctx), 0), "cs.example.com");
}

TEST(Nimbrel, StrongContextRequiresTls12AndOffersOnlyEcdheAeadSuites) {
    EXPECT_EQ(Nimbrel::acceptableCiphers(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    Nimbrel manager("cs.example.com");
    auto before = manager.getCertifiedSSLContext();
    manager.setREDCRACompliantContext();
    EXPECT_TRUE(manager.isStrong());
    // The strong context is a new object; the default one handed out earlier is not altered in
    // place.
    EXPECT_NE(manager.getCertifiedSSLContext(), before);
    SSL_CTX* ctx = native(manager);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    const auto ciphers = offeredCiphers(ctx);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(ciphers.empty());
    for (const auto& name : ciphers) {
        if (name.rfind("TLS_", 0) == 0) continue;  // TLS 1.3 suites: ephemeral key exchange, AEAD
        // rfind() with position 0 can match only at the start, so this is a prefix test:
        // "ECDHE-RSA-AES128-GCM-SHA256" gives 0, "DHE-RSA-AES128-GCM-SHA256" gives npos.
        EXPECT_EQ(name.rfind("ECDHE-", 0), 0u) << name;
        EXPECT_TRUE(name.find("GCM") != std::string::npos ||
                    name.find("CHACHA20") != std::string::npos)
            << name;
    }
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(SSL_CTX_get0_param(ctx), 0), "cs.example.com");
}

TEST(Nimbrel, TrustStoreTakesEffectOnlyWithTheNextStrongContext) {
    TempDir tmp;
    TestPki pki(tmp.path());
    auto ca1 = pki.makeCa({.commonName = "Root One"});
    auto ca2 = pki.makeCa({.commonName = "Root Two"});
    Nimbrel manager("cs.example.com");
    manager.setTrustStore({X509Certificate::fromPem(ca1.certPem)});
    manager.setREDCRACompliantContext();
    auto withOne = manager.getCertifiedSSLContext();
    // Root One is in this store again, yet the final count is 2 and not 3, so the new store
    // replaces the old one.
    manager.setTrustStore(
        {X509Certificate::fromPem(ca1.certPem), X509Certificate::fromPem(ca2.certPem)});
    // Setting a store leaves the context in use alone. The count of 1 also shows that no platform
    // root was mixed in.
    EXPECT_EQ(manager.getCertifiedSSLContext(), withOne);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(
                  SSL_CTX_get_cert_store(withOne->context().native_handle()))),
              1);
    manager.setREDCRACompliantContext();
    EXPECT_NE(manager.getCertifiedSSLContext(), withOne);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native(manager)))),
              2);
}

TEST(Nimbrel, AddressHostIsCheckedAsAddressAndGetsNoServerName) {
    // The server name extension carries DNS names only, so an address yields an empty server name.
    // The expected DNS host must be unset too, or the address would be compared with names.
    Nimbrel manager("192.0.2.7");
    EXPECT_EQ(manager.getCertifiedSSLContext()->serverName(), "");
    EXPECT_EQ(X509_VERIFY_PARAM_get0_host(SSL_CTX_get0_param(native(manager)), 0), nullptr);
    // An IPv6 address in URL brackets is recognised as an address as well.
    EXPECT_EQ(net::TlsClientContext::serverNameFor("[2001:db8::1]"), "");
    EXPECT_EQ(net::TlsClientContext::serverNameFor("log.example"), "log.example");
}

TEST(Nimbrel, EmptyHostNameIsRefused) {
    EXPECT_THROW(Nimbrel(""), std::invalid_argument);
}

TEST(X509Certificate, PemRoundTripAndExpiry) {
    TempDir tmp;
    TestPki pki(tmp.path());
    auto valid = pki.makeCa({.commonName = "Valid"});
    // Valid from 48 to 24 hours ago, so it has expired whatever day the test runs.
    auto expired = pki.makeCa({.commonName = "Old",
                               .notBefore = std::chrono::hours(-48),
                               .notAfter = std::chrono::hours(-24)});
    auto cert = X509Certificate::fromPem(valid.certPem);
    EXPECT_EQ(cert.subject(), "/CN=Valid");
    EXPECT_EQ(X509Certificate::fromPem(cert.toPem()).subject(), "/CN=Valid");
    EXPECT_FALSE(cert.hasExpired());
    EXPECT_TRUE(X509Certificate::fromPem(expired.certPem).hasExpired());
    EXPECT_THROW(X509Certificate::fromPem("not a certificate"), security::CertificateError);
}

TEST(X509Certificate, ValidityEndPast2038IsReadOnTheCalendar) {
    using namespace std::chrono;
    TempDir tmp;
    TestPki pki(tmp.path());
    // Lies beyond January 2038, where a signed 32-bit count of seconds overflows, and is the last
    // second that the two-digit year of UTCTime can express in a certificate.
    auto ca = pki.makeCa({.commonName = "Long", .notAfterUtc = "20491231235959Z"});
    const auto cert = X509Certificate::fromPem(ca.certPem);
    EXPECT_EQ(cert.notAfter(), sys_days{year{2049} / 12 / 31} + hours(23) + minutes(59) + seconds(59));
    // A fixed time is passed in, so the result does not depend on the clock: 2040 is before the
    // end date, 2050 after it.
    EXPECT_FALSE(cert.hasExpired(sys_days{year{2040} / 1 / 1}));
    EXPECT_TRUE(cert.hasExpired(sys_days{year{2050} / 1 / 1}));
}

TEST(PrivateCertificate, OpensArchiveOnlyWithItsPassword) {
    TempDir tmp;
    TestPki pki(tmp.path());
    auto ca = pki.makeCa({.commonName = "CA"});
    auto client = pki.makeLeaf({.commonName = "client", .clientAuth = true}, ca);
    // Both archives hold the same identity and differ only in the password.
    const auto locked = readAll(pki.writePkcs12(client, "s3cret", "locked.p12"));
    const auto open = readAll(pki.writePkcs12(client, "", "open.p12"));
    auto identity = security::PrivateCertificate::fromPkcs12(locked, "s3cret");
    // Stops the test here on failure, because the next lines dereference the result.
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->certificate().subject(), "/CN=client");
    EXPECT_NE(identity->key(), nullptr);
    // A wrong password gives an empty result, not an exception.
    EXPECT_FALSE(security::PrivateCertificate::fromPkcs12(locked, "wrong"));
    EXPECT_TRUE(security::PrivateCertificate::fromPkcs12(open, ""));
    // PEM text is not a PKCS#12 structure and is reported the same way as a wrong password.
    EXPECT_FALSE(security::PrivateCertificate::fromPkcs12(client.certPem, ""));
}
