#pragma once
// Throw-away certificate authorities, server and client certificates for the TLS tests,
// generated at test time into a temporary directory (nothing is committed).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace security::testing {

struct IssuedCertificate {
    std::string certPem;
    std::string keyPem;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

struct CertificateRequest {
    std::string commonName = "test";
    std::vector<std::string> dnsNames = {};
    std::vector<std::string> ipAddresses = {};
    // Validity relative to now.
    std::chrono::seconds notBefore = std::chrono::hours(-1);
    std::chrono::seconds notAfter = std::chrono::hours(24);
    // An absolute end ("20491231235959Z"), set as text so it holds past 2038 on 32-bit boards.
    std::string notAfterUtc = {};
    bool rsa = false;  // EC P-256 otherwise
    bool clientAuth = false;
    // CAs: the basic constraints' pathlen (none when negative).
    int pathLength = -1;
    // Leaves: a contract certificate (ISO 15118-2: the eMAID as common name, digitalSignature and
    // nonRepudiation, no extended key usage).
    bool contract = false;
    // Leaves: a key usage of their own instead ("critical,keyAgreement").
    std::string keyUsage = {};
};

class TestPki {
  public:
    // Creates `dir` when missing; every file is written there.
    explicit TestPki(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }

    IssuedCertificate makeCa(const CertificateRequest& request);
    IssuedCertificate makeLeaf(const CertificateRequest& request, const IssuedCertificate& issuer);
    // A CA issued by another CA.
    IssuedCertificate makeSubCa(const CertificateRequest& request, const IssuedCertificate& issuer);
    // The key as PEM encrypted with AES-256 under `passphrase`.
    std::filesystem::path writeEncryptedKey(const IssuedCertificate& cert, const std::string& passphrase,
                                            const std::string& fileName);
    // A PKCS#12 archive of the leaf and its key, protected by `password` ("" for none).
    std::filesystem::path writePkcs12(const IssuedCertificate& leaf, const std::string& password,
                                      const std::string& fileName);
    // A file with the concatenated PEM certificates.
    std::filesystem::path writeBundle(const std::vector<const IssuedCertificate*>& certs,
                                      const std::string& fileName);

  private:
    IssuedCertificate issue(const CertificateRequest& request, const IssuedCertificate* issuer,
                            bool ca);
    std::filesystem::path dir_;
    int serial_ = 1;
};

// The certificate as DER bytes.
std::vector<std::uint8_t> toDer(const IssuedCertificate& cert);
// The private scalar of an EC P-256 key, 32 bytes big-endian.
std::vector<std::uint8_t> ecPrivateKey(const IssuedCertificate& cert);

// A throw-away Plug & Charge PKI: the V2G root with two CPO sub-CAs and the SECC leaf, the
// mobility-operator root with two MO sub-CAs and the contract leaf (common name the eMAID), a
// second contract under an MO sub-CA that has expired, and a contract under a foreign root.
struct PlugAndChargePki {
    PlugAndChargePki(TestPki& pki, const std::string& emaid);

    // The plug's TLS folder: seccChain.pem (leaf first), seccKey.pem (encrypted with
    // `passphrase`), v2gRoot.pem, moRoot.pem.
    void writeSeccFolder(const std::filesystem::path& folder, const std::string& passphrase) const;
    // Contract chains as a vehicle sends them: the contract certificate, then its sub-CAs.
    std::vector<std::vector<std::uint8_t>> contractChain() const;
    std::vector<std::vector<std::uint8_t>> expiredChain() const;
    std::vector<std::vector<std::uint8_t>> foreignChain() const;

    TestPki& pki;
    std::string emaid;
    IssuedCertificate v2gRoot, cpoSub1, cpoSub2, secc;
    IssuedCertificate moRoot, moSub1, moSub2, contract;
    IssuedCertificate expiredMoSub2, expiredContract;
    IssuedCertificate foreignRoot, foreignSub, foreignContract;
};

// A fresh temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago.
unsigned short freeTcpPort();
unsigned short freeUdpPort();

}  // namespace security::testing
