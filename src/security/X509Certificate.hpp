#pragma once
// One X.509 certificate (shared, immutable): read from PEM, written back to PEM, and tested for
// its validity period and its own signature.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct x509_st;

namespace security {

class X509Certificate {
  public:
    // The first certificate of a PEM text; CertificateError when there is none.
    static X509Certificate fromPem(std::string_view pem);
    // Takes over one reference of `cert` (which must not be null).
    static X509Certificate adopt(x509_st* cert);

    std::string toPem() const;
    // Subject in OpenSSL's one-line form ("/CN=..."), for log lines and tests.
    std::string subject() const;
    std::chrono::system_clock::time_point notBefore() const;
    std::chrono::system_clock::time_point notAfter() const;
    // True when the validity end lies before `now`.
    bool hasExpired(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    // True when the validity start lies after `now`.
    bool isNotYetValid(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    // True when the signature verifies with the certificate's own public key (a self-signed
    // certificate, such as a root, that has not been altered).
    bool hasValidSelfSignature() const;

    x509_st* native() const { return cert_.get(); }

  private:
    explicit X509Certificate(std::shared_ptr<x509_st> cert) : cert_(std::move(cert)) {}
    std::shared_ptr<x509_st> cert_;
};

}  // namespace security
