// Contract certificate checks on a throw-away Plug & Charge PKI: plausibility of single
// certificates at the caller's time, the chain built from the vehicle's certificates, and the
// certificate manager's path to a V2G or mobility-operator root.

#include "security/CertificateError.hpp"
#include "security/ContractCertificates.hpp"
#include "security/support/TestPki.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace security;
using namespace security::testing;
using namespace std::chrono_literals;

namespace {

// Written without separators, the form in which the certificate's common name holds it. The tests
// compare it both with whole names and with parts of messages.
constexpr const char* kEmaid = "DEXYZC123456789";

// A file that cannot be opened gives an empty string and no error, so a caller has to check the
// content it expects.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ContractPki : ::testing::Test {
    // The order of the members matters: the directory is made first and removed last, the PKI
    // writes into it, and the manager needs the finished root certificates. Each test gets a PKI
    // of its own.
    TempDir dir;
    TestPki pki{dir.path()};
    PlugAndChargePki pnc{pki, kEmaid};
    // Taken after the certificates were issued and then used for the whole test, so the checks do
    // not depend on how long a test runs.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    ChargeCertificateManager manager{pnc.v2gRoot.certPem, pnc.moRoot.certPem};

    // No value means that the chain was accepted, a text is the reason for refusing it. A
    // certificate that does not parse is not reported this way: building the chain throws
    // CertificateError.
    std::optional<std::string> verify(const std::vector<Der>& chain,
                                      std::chrono::system_clock::time_point at) const {
        return manager.verifyChain(createChargeCertificateFromEvContractChain(chain), at);
    }
};

TEST_F(ContractPki, ThePkiIsWhatAPlugAndChargeSessionNeeds) {
    // The SECC key is encrypted and opens with the pass phrase only.
    const auto folder = dir.path() / "v2g";
    pnc.writeSeccFolder(folder, "phrase-1");
    const std::string key = readAll(folder / "seccKey.pem");
    EXPECT_NE(key.find("ENCRYPTED PRIVATE KEY"), std::string::npos) << key;
    // The result of a pipe is that of its last command, so 0 means that grep found the curve,
    // which needs the key to have been opened and printed.
    EXPECT_EQ(std::system(("openssl pkey -in '" + (folder / "seccKey.pem").string() +
                           "' -passin pass:phrase-1 -noout -text 2>/dev/null | grep -q 'NIST CURVE: P-256'")
                              .c_str()),
              0);
    // There is no pipe here, so the result is that of openssl itself. The check before it has
    // shown that the tool works and the file is readable, which leaves the pass phrase as the
    // reason to fail.
    EXPECT_NE(std::system(("openssl pkey -in '" + (folder / "seccKey.pem").string() +
                           "' -passin pass:wrong -noout >/dev/null 2>&1")
                              .c_str()),
              0);
    // The SECC chain file leads to the V2G root through both CPO sub-CAs.
    EXPECT_EQ(std::system(("openssl verify -CAfile '" + (folder / "v2gRoot.pem").string() + "' -untrusted '" +
                           (folder / "seccChain.pem").string() + "' '" + pnc.secc.certFile.string() +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    // The contract names its eMAID; chains fit the vehicle's 800-byte certificate records.
    const auto [ok, message] = checkContractCertificatePlausibility(toDer(pnc.contract), now);
    EXPECT_TRUE(ok);
    EXPECT_NE(message.find(std::string("CN=") + kEmaid), std::string::npos) << message;
    for (const auto& chain : {pnc.contractChain(), pnc.expiredChain(), pnc.foreignChain()})
        for (const auto& der : chain) EXPECT_LE(der.size(), 800u);
    // A private key on P-256 is a number of 32 bytes. The fixed length means that leading zeros
    // must not be dropped.
    EXPECT_EQ(ecPrivateKey(pnc.contract).size(), 32u);
}

TEST_F(ContractPki, PlausibilityIsParsingAndValidityAtTheGivenTime) {
    auto withTrailingByte = toDer(pnc.contract);
    withTrailingByte.push_back(0);
    const auto full = toDer(pnc.contract);
    // One byte short and, above, one byte too many: the certificate has to fill the given bytes
    // exactly.
    const Der cut(full.begin(), full.end() - 1);
    struct Case {
        const char* name;
        Der der;
        std::chrono::system_clock::time_point at;
        bool plausible;
        std::string part;
    };
    // The times rest on how the contract is issued: it starts less than two hours before now and
    // ends within a year. No issuer is looked at here, so a sub-CA on its own is plausible as long
    // as it is valid.
    const std::vector<Case> cases{
        {"valid contract", toDer(pnc.contract), now, true, "valid from "},
        {"valid sub-CA", toDer(pnc.moSub1), now, true, "CN=MO Sub-CA 1: valid from"},
        {"expired sub-CA", toDer(pnc.expiredMoSub2), now, false, "CN=MO Sub-CA 2 (expired): expired on "},
        {"contract a year from now", toDer(pnc.contract), now + 24h * 365, false, "expired on "},
        {"contract before its start", toDer(pnc.contract), now - 2h, false, "not valid before "},
        {"no DER", Der{0x30, 0x03, 0x01, 0x02, 0x03}, now, false, "not a DER X.509 certificate (5 bytes)"},
        {"empty", Der{}, now, false, "not a DER X.509 certificate (0 bytes)"},
        {"a byte cut off", cut, now, false, "not a DER X.509 certificate"},
        {"a byte too many", withTrailingByte, now, false, "not a DER X.509 certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [plausible, message] = checkContractCertificatePlausibility(c.der, c.at);
        EXPECT_EQ(plausible, c.plausible) << message;
        // The message is checked in the good cases too, since it then tells the period of
        // validity.
        EXPECT_NE(message.find(c.part), std::string::npos) << message;
    }
}

TEST_F(ContractPki, VerificationNeedsAPathToAV2gOrMoRootWithValidCas) {
    // A "sub-CA" that is an end-entity certificate may not issue.
    const auto notACa = pki.makeLeaf({.commonName = "Not a CA"}, pnc.moSub1);
    const auto underLeaf = pki.makeLeaf({.commonName = kEmaid, .contract = true}, notACa);
    // A sub-CA with pathlen 0 may not issue another CA below it.
    const auto zero = pki.makeSubCa({.commonName = "Pathlen zero", .pathLength = 0}, pnc.moRoot);
    const auto tooDeep = pki.makeSubCa({.commonName = "Too deep"}, zero);
    const auto underTooDeep = pki.makeLeaf({.commonName = kEmaid, .contract = true}, tooDeep);
    // Paths through three and four sub-CAs, none of them bounding the depth.
    std::vector<IssuedCertificate> deep{pki.makeSubCa({.commonName = "Deep 1"}, pnc.moRoot)};
    // Each new sub-CA is issued by the last one in the list, so deep[0] stands below the root and
    // deep[3] is the fourth.
    for (int n = 2; n <= 4; ++n)
        deep.push_back(pki.makeSubCa({.commonName = "Deep " + std::to_string(n)}, deep.back()));
    // Builds the chain in the order a vehicle sends it, the contract first and then each issuer
    // upwards. deepChain(2) gives the leaf, Deep 2 and Deep 1. subCas must be 1 to 4, because
    // deep[subCas - 1] issues the leaf.
    const auto deepChain = [&](std::size_t subCas) {
        std::vector<Der> chain{toDer(pki.makeLeaf({.commonName = kEmaid, .contract = true}, deep[subCas - 1]))};
        // The test comes before the decrement, so the unsigned counter stops after index 0 and
        // does not wrap: for 2 it takes 1 and then 0.
        for (std::size_t n = subCas; n-- > 0;) chain.push_back(toDer(deep[n]));
        return chain;
    };
    // The issuer chain of this contract is in order; it differs from a good one only in its key
    // usage, which allows key agreement but no signature.
    const auto noSigning = pki.makeLeaf({.commonName = kEmaid, .contract = true, .keyUsage = "critical,keyAgreement"},
                                        pnc.moSub2);
    struct Case {
        const char* name;
        std::vector<Der> chain;
        std::chrono::system_clock::time_point at;
        std::optional<std::string> error;  // part of the reason
    };
    // The chains leave the root out, since it comes from the manager. Two sub-CAs are accepted and
    // three refused although no certificate bounds the depth, so the limit is that of the check
    // itself.
    const std::vector<Case> cases{
        {"contract to the MO root", pnc.contractChain(), now, std::nullopt},
        {"SECC to the V2G root", {toDer(pnc.secc), toDer(pnc.cpoSub2), toDer(pnc.cpoSub1)}, now, std::nullopt},
        {"foreign root", pnc.foreignChain(), now, "unable to get local issuer certificate"},
        {"a sub-CA missing", {toDer(pnc.contract), toDer(pnc.moSub2)}, now, "unable to get local issuer certificate"},
        {"expired sub-CA", pnc.expiredChain(), now, "certificate has expired (/CN=MO Sub-CA 2 (expired))"},
        {"checked at a later time", pnc.contractChain(), now + 24h * 365, "certificate has expired"},
        {"issuer is no CA", {toDer(underLeaf), toDer(notACa), toDer(pnc.moSub1)}, now, "invalid CA certificate"},
        {"path length exceeded", {toDer(underTooDeep), toDer(tooDeep), toDer(zero)}, now,
         "path length constraint exceeded"},
        {"two unbounded sub-CAs", deepChain(2), now, std::nullopt},
        {"three sub-CAs", deepChain(3), now, "certificate chain too long"},
        {"four sub-CAs", deepChain(4), now, "certificate chain too long"},
        // The contract certificate is an end-entity certificate whose key may sign.
        {"the trusted root alone", {toDer(pnc.moRoot)}, now, "the contract certificate is a CA certificate"},
        {"the MO sub-CA alone", {toDer(pnc.moSub2), toDer(pnc.moSub1)}, now,
         "the contract certificate is a CA certificate (/CN=MO Sub-CA 2)"},
        {"a key that may not sign", {toDer(noSigning), toDer(pnc.moSub2), toDer(pnc.moSub1)}, now,
         "the contract certificate's key may not sign"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = verify(c.chain, c.at);
        if (!c.error) {
            // The text after the comparison is evaluated only when it fails, and error has a value
            // then, so reading it is defined.
            EXPECT_EQ(error, std::nullopt) << *error;
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(*c.error), std::string::npos) << *error;
        }
    }
}

TEST_F(ContractPki, TheContractIdIsTheCommonNameComparedWithoutSeparatorsAndCase) {
    EXPECT_EQ(contractIdOfCertificate(toDer(pnc.contract)), kEmaid);
    // Bytes that are no certificate give no id, without an exception.
    EXPECT_EQ(contractIdOfCertificate(Der{1, 2, 3}), std::nullopt);
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Hyphens are dropped and case is ignored: "DE-XYZ-C12345678-9" becomes "DEXYZC123456789". A
    // space is no separator, and an id without its last digit is a different one. "-" is empty
    // once the hyphen is gone, and empty ids never match, not even each other.
    const Case cases[] = {
        {"DEXYZC123456789", "DEXYZC123456789", true},
        {"DE-XYZ-C12345678-9", "DEXYZC123456789", true},
        {"dexyzc123456789", "DE-XYZ-C12345678-9", true},
        {"DEXYZC123456789", "DEXYZC123456788", false},
        {"DEXYZC123456789", "DEXYZC12345678", false},
        {"DEXYZC123456789", "DE XYZ C123456789", false},
        {"", "", false},
        {"-", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(sameContractId(c.a, c.b), c.same);
        // The comparison must give the same answer with the sides exchanged.
        EXPECT_EQ(sameContractId(c.b, c.a), c.same);
    }
}

TEST_F(ContractPki, ChainsAndManagersRefuseWhatTheyCannotUse) {
    EXPECT_THROW(createChargeCertificateFromEvContractChain({}), CertificateError);
    // EXPECT_THROW would check only the type, and the text matters here. It counts from 0, so
    // certificate 1 is the first one after the contract.
    try {
        createChargeCertificateFromEvContractChain({toDer(pnc.contract), Der{1, 2, 3}});
        ADD_FAILURE() << "a chain with a broken sub-CA was built";
    } catch (const CertificateError& e) {
        EXPECT_STREQ(e.what(), "certificate 1 of the contract chain does not parse");
    }
    // The contract and its two sub-CAs, without the root.
    EXPECT_EQ(createChargeCertificateFromEvContractChain(pnc.contractChain()).size(), 3u);
    // A manager needs at least one root. One of the two texts may be empty, as below, but a text
    // that holds no certificate is refused.
    EXPECT_THROW(ChargeCertificateManager("", ""), CertificateError);
    EXPECT_THROW(ChargeCertificateManager("no PEM here", ""), CertificateError);
    // The V2G root alone knows no contract.
    ChargeCertificateManager v2gOnly(pnc.v2gRoot.certPem, "");
    EXPECT_EQ(v2gOnly.rootCount(), 1);
    // True means that there is a reason for refusal: the contract leads to the mobility operator's
    // root, which this manager does not have.
    EXPECT_TRUE(v2gOnly.verifyChain(createChargeCertificateFromEvContractChain(pnc.contractChain()), now));
    EXPECT_EQ(manager.rootCount(), 2);
}

}  // namespace
