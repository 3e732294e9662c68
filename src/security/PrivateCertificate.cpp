/*
 * Unpacks a PKCS#12 archive into a certificate and its key, and clears OpenSSL's error queue once
 * parsing has been tried, so that a rejected archive leaves no entry for later calls.
 */
#include "security/PrivateCertificate.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace security {

std::optional<PrivateCertificate> PrivateCertificate::fromPkcs12(std::string_view archive,
                                                                 const std::string& password) {
    // The BIO reads the caller's bytes in place, so `archive` must stay alive during the call.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(archive.data(), static_cast<int>(archive.size())), BIO_free);
    if (!bio) return std::nullopt;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio.get(), nullptr),
                                                        PKCS12_free);
    if (!p12) {
        ERR_clear_error();
        return std::nullopt;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int ok = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &chain);
    // Additional certificates in the archive are not kept; a null chain is accepted here.
    sk_X509_pop_free(chain, X509_free);
    ERR_clear_error();
    if (ok != 1 || key == nullptr || cert == nullptr) {
        // Only one of the two may have been found; freeing null does nothing.
        EVP_PKEY_free(key);
        X509_free(cert);
        return std::nullopt;
    }
    // Both references pass to shared owners here, so neither is freed by hand.
    return PrivateCertificate(X509Certificate::adopt(cert),
                              std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free));
}

}  // namespace security
