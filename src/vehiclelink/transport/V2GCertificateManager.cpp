/*
 * Holds trusted root certificates in an OpenSSL store and checks certificate chains against them.
 * The constructor fills the store from two PEM bundles, and verifyChain then builds a fresh
 * verification context on that store for each call, so one result does not affect the next.
 */
#include "vehiclelink/transport/V2GCertificateManager.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdexcept>

namespace vehiclelink {

struct V2GCertificateManager::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

namespace {

// Adds certificates until the reader finds no further one and returns how many the store took.
int addBundle(X509_STORE* store, const std::string& pem) {
    if (pem.empty()) return 0;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        // The store holds its own reference, so this one is released.
        X509_free(cert);
    }
    // The read that ends the loop leaves an error in OpenSSL's queue, which later calls could
    // mistake for theirs.
    ERR_clear_error();
    BIO_free(bio);
    return added;
}

X509* fromDer(const V2GCertificateManager::Der& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

V2GCertificateManager::V2GCertificateManager(const std::string& v2gRootsPem, const std::string& moRootsPem)
    : store_(std::make_unique<Store>()) {
    // The bundles share one store and only the sum counts: 2 + 0 roots is accepted, 0 + 0 throws.
    roots_ = addBundle(store_->store, v2gRootsPem) + addBundle(store_->store, moRootsPem);
    if (roots_ == 0) throw std::runtime_error("no root certificate");
}

V2GCertificateManager::~V2GCertificateManager() = default;

std::optional<std::string> V2GCertificateManager::verifyChain(const std::vector<Der>& chain) const {
    if (chain.empty()) return std::string("empty chain");
    X509* leaf = fromDer(chain.front());
    if (!leaf) return std::string("the leaf is no certificate");
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        // These only help to build the path and are not trusted themselves. An entry that does not
        // parse is left out; if the path needed it, verification fails.
        if (X509* sub = fromDer(chain[i])) sk_X509_push(untrusted, sub);
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    std::optional<std::string> error;
    if (X509_STORE_CTX_init(ctx, store_->store, leaf, untrusted) != 1) {
        error = "cannot set up the verification";
    } else if (X509_verify_cert(ctx) != 1) {
        error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    }
    // The context refers to the leaf and the sub-CAs, so it is freed before them.
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(leaf);
    ERR_clear_error();
    return error;
}

}  // namespace vehiclelink
