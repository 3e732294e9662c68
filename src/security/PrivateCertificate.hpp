#pragma once
// A certificate with its private key: the local identity of a TLS client, read from a PKCS#12
// archive.

#include "security/X509Certificate.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace security {

class PrivateCertificate {
  public:
    // Opens a PKCS#12 archive with `password` (an empty text for an unprotected archive) and
    // takes its certificate and private key. None when the TLS library rejects the content: not
    // an archive, damaged, a wrong password, or no certificate or key inside.
    static std::optional<PrivateCertificate> fromPkcs12(std::string_view archive,
                                                        const std::string& password);

    const X509Certificate& certificate() const { return certificate_; }
    evp_pkey_st* key() const { return key_.get(); }

  private:
    PrivateCertificate(X509Certificate certificate, std::shared_ptr<evp_pkey_st> key)
        : certificate_(std::move(certificate)), key_(std::move(key)) {}
    X509Certificate certificate_;
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace security
