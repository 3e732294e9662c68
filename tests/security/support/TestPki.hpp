#pragma once
// Throw-away certificate authorities, server and client certificates for the TLS tests,
// generated at test time into a temporary directory (nothing is committed).

#include <chrono>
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
};

class TestPki {
  public:
    // Creates `dir` when missing; every file is written there.
    explicit TestPki(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }

    IssuedCertificate makeCa(const CertificateRequest& request);
    IssuedCertificate makeLeaf(const CertificateRequest& request, const IssuedCertificate& issuer);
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
