// InstallCertificate, GetInstalledCertificateIds and DeleteCertificate: root CA certificates
// only, kept in the work directory and handed to the controller's root certificates.

#include "tests/ocpp16_requests/RequestsFixture.hpp"
#include "tests/security/support/TestPki.hpp"

#include "framework/io/AtomicFile.hpp"
#include "security/X509Certificate.hpp"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cctype>
#include <vector>

namespace ocpp::testing {
namespace {

// Sends certificate requests through the fixture's handlers and checks both the JSON answers and
// the root lists the controller ends up with. One test follows a single root through install,
// repeat install, listing, reload and deletion, so each step relies on the state left by the one
// before. The other offers certificates that must be refused, then a good one. Expected serials
// are computed here with OpenSSL, independently of the answers.
class CertificateRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        startRecording();
        running();
    }
    Json install(const std::string& type, const std::string& pem) {
        return answerPayload("InstallCertificate", {{"certificateType", type}, {"certificate", pem}});
    }
    // Gives the serial as lower-case hex without leading zeros, the form the answer is compared
    // with. BN_bn2hex writes whole bytes in upper case, so 0x0A3F comes out as "0A3F" and is
    // returned as "a3f". The serial must not be zero: nothing would be found and substr would
    // throw.
    static std::string serialOf(const std::string& pem) {
        const auto cert = security::X509Certificate::fromPem(pem);
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.native()), nullptr);
        char* text = BN_bn2hex(bn);
        std::string serial(text);
        OPENSSL_free(text);
        BN_free(bn);
        for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return serial.substr(serial.find_first_not_of('0'));
    }

    security::testing::TestPki pki{dir / "pki"};
};

TEST_F(CertificateRequests, RootCertificateRoundTrip) {
    const auto root = pki.makeCa({.commonName = "CS Root"});
    EXPECT_EQ(install("CentralSystemRootCertificate", root.certPem), Json({{"status", "Accepted"}}));
    ASSERT_EQ(controller->centralSystemRootCertificates().size(), 1u);
    EXPECT_EQ(controller->centralSystemRootCertificates()[0].subject(), "/CN=CS Root");
    EXPECT_TRUE(controller->manufacturerRootCertificates().empty());
    // The same certificate again: still one.
    EXPECT_EQ(install("CentralSystemRootCertificate", root.certPem), Json({{"status", "Accepted"}}));

    const Json ids = answerPayload("GetInstalledCertificateIds",
                                   {{"certificateType", "CentralSystemRootCertificate"}});
    ASSERT_EQ(ids["status"], "Accepted") << ids.dump();
    ASSERT_EQ(ids["certificateHashData"].size(), 1u);
    const Json hash = ids["certificateHashData"][0];
    EXPECT_EQ(hash["hashAlgorithm"], "SHA256");
    // A SHA-256 digest is 32 bytes, so its hex form has 64 digits.
    EXPECT_EQ(hash["issuerNameHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(hash["issuerKeyHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(hash["serialNumber"], serialOf(root.certPem));
    EXPECT_EQ(answerPayload("GetInstalledCertificateIds",
                            {{"certificateType", "ManufacturerRootCertificate"}}),
              Json({{"status", "NotFound"}}));

    // Kept across a restart of the handlers.
    controller->updateRootCertificates({});
    // The controller was just handed an empty list, so the certificate counted below must have
    // been put back by constructing these handlers.
    ReceivedOcppMessageHandlers again(*controller, env, rec.plugs, config);
    EXPECT_EQ(controller->centralSystemRootCertificates().size(), 1u);

    // Only the serial differs, for example "a3f" becomes "ffa3f". Both issuer hashes still match,
    // so a lookup that ignored the serial would delete the wrong certificate.
    Json other = hash;
    other["serialNumber"] = "ff" + hash["serialNumber"].get<std::string>();
    EXPECT_EQ(answerPayload("DeleteCertificate", {{"certificateHashData", other}}),
              Json({{"status", "NotFound"}}));
    // Hex compared without regard to case.
    Json upper = hash;
    for (const char* key : {"issuerNameHash", "issuerKeyHash", "serialNumber"}) {
        std::string text = upper[key];
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        upper[key] = text;
    }
    EXPECT_EQ(answerPayload("DeleteCertificate", {{"certificateHashData", upper}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(controller->centralSystemRootCertificates().empty());
    // A file that cannot be read becomes JSON null, which differs from the empty array, so a
    // missing store fails the comparison.
    EXPECT_EQ(Json::parse(framework::readFile(ReceivedOcppMessageHandlers::certificateStorePath())
                              .value_or("null")),
              Json::array());
    EXPECT_EQ(answerPayload("DeleteCertificate", {{"certificateHashData", hash}}),
              Json({{"status", "NotFound"}}));
}

// `pem` with the last byte of its signature changed.
std::string withAlteredSignature(const std::string& pem) {
    const auto cert = security::X509Certificate::fromPem(pem);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into the vector and
    // then freed with OPENSSL_free.
    const int size = i2d_X509(cert.native(), &der);
    std::vector<unsigned char> bytes(der, der + size);
    OPENSSL_free(der);
    // The signature is the last field of a DER certificate. Flipping one bit, such as 0x3c to
    // 0x3d, keeps every length intact, so the result still parses and only the signature check can
    // refuse it.
    bytes.back() ^= 0x01;
    // d2i_X509 moves the pointer it is given past the parsed data, hence a separate variable.
    const unsigned char* p = bytes.data();
    return security::X509Certificate::adopt(d2i_X509(nullptr, &p, size)).toPem();
}

TEST_F(CertificateRequests, OnlyValidRootCertificatesAreInstalled) {
    const auto root = pki.makeCa({.commonName = "Root"});
    const auto leaf = pki.makeLeaf({.commonName = "leaf"}, root);
    const auto expired = pki.makeCa({.commonName = "Old", .notBefore = std::chrono::hours(-48),
                                     .notAfter = std::chrono::hours(-24)});
    const auto early = pki.makeCa({.commonName = "Early", .notBefore = std::chrono::hours(24),
                                   .notAfter = std::chrono::hours(48)});
    struct Case {
        const char* type;
        std::string pem;
        const char* why;
    };
    // The final case is a good root under a type that is not accepted; the others use an accepted
    // type with unsuitable content.
    const Case cases[] = {
        {"ManufacturerRootCertificate", leaf.certPem, "not a CA"},
        {"ManufacturerRootCertificate", expired.certPem, "expired"},
        {"ManufacturerRootCertificate", early.certPem, "not valid yet"},
        {"ManufacturerRootCertificate", withAlteredSignature(root.certPem), "altered signature"},
        {"ManufacturerRootCertificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         "no certificate"},
        {"ManufacturerRootCertificate", root.keyPem, "a key"},
        {"ChargePointCertificate", root.certPem, "another type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(install(c.type, c.pem), Json({{"status", "Rejected"}}));
    }
    EXPECT_TRUE(controller->manufacturerRootCertificates().empty());
    // The root behind the altered copy is accepted unmodified, so that copy was refused for its
    // signature alone.
    EXPECT_EQ(install("ManufacturerRootCertificate", root.certPem), Json({{"status", "Accepted"}}));
    EXPECT_EQ(controller->manufacturerRootCertificates().size(), 1u);
}

}  // namespace
}  // namespace ocpp::testing
