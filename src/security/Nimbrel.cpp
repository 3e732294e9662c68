/*
 * Builds OpenSSL client contexts for one server host. Each builder sets the protocol floor, the
 * cipher list, the authorities and the peer check in turn, then wraps the context together with
 * the server name. A step that fails throws, so a half-configured context never reaches the
 * caller. The constructor builds the default context. setTrustStore only stores its list, which
 * setREDCRACompliantContext reads when it builds the replacement, so the list has to be set first.
 */
#include "security/Nimbrel.hpp"

#include "security/CertificateError.hpp"

#include "net/TlsClientContext.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <stdexcept>

namespace security {

namespace {

namespace ssl = boost::asio::ssl;

// Reports the oldest entry of the thread's error queue and drops the rest, so that a later failure
// is not explained by a stale entry. With an empty queue the result is `what` alone.
std::string lastTlsError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return what + ": " + buffer;
}

// Strips the brackets an IPv6 literal carries in a URL, since the address parser takes it without
// them: "[ab]" gives "ab", while "[]" has only two characters and stays as it is.
std::string bareHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Peer verification with the host name (or address) check, on every connection of `ctx`.
void requireVerifiedPeer(SSL_CTX* ctx, const std::string& hostname) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    const std::string host = bareHost(hostname);
    boost::system::error_code ec;
    // The parse only decides which check applies, so its error is no failure: text that is no
    // address is taken as a host name.
    boost::asio::ip::make_address(host, ec);
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            throw CertificateError(lastTlsError("host address not accepted: " + host));
        // An address is matched against the certificate's IP entries alone; the name check below
        // must not be set as well.
        return;
    }
    // A wildcard must fill its whole label: "*.example.org" can match, "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
        throw CertificateError(lastTlsError("host name not accepted: " + host));
}

void useDefaultAuthorities(SSL_CTX* ctx) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        throw CertificateError(lastTlsError("cannot load the default certificate authorities"));
}

// `ciphers` must be valid for the TLS library (checked once when the text is first built).
std::string checkedCiphers(std::string text) {
    // The probe context exists only for this test. OpenSSL accepts a list as soon as one suite in
    // it is usable, so unknown entries beside a usable one do not throw.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> probe(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
    if (!probe || SSL_CTX_set_cipher_list(probe.get(), text.c_str()) != 1)
        throw CertificateError(lastTlsError("the TLS library offers none of " + text));
    return text;
}

// The default suites stand first and so keep their preference; HIGH appends the older ones, and
// each "!" entry bars its suites for good. If the check throws, the static stays uninitialised and
// the next call tries again.
const std::string& legacyCiphers() {
    static const std::string ciphers =
        checkedCiphers(Nimbrel::defaultCiphers() + ":HIGH:!aNULL:!eNULL:!3DES:!MD5:!PSK:!SRP");
    return ciphers;
}

std::shared_ptr<net::TlsClientContext> buildDefaultContext(const std::string& hostname,
                                                           Nimbrel::LegacyCiphers legacy) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Borrowed from `context`, which frees it if a later step throws.
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        throw CertificateError(lastTlsError("cannot require TLS 1.2"));
    const std::string& ciphers =
        legacy == Nimbrel::LegacyCiphers::Allowed ? legacyCiphers() : Nimbrel::defaultCiphers();
    if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1)
        throw CertificateError(lastTlsError("cipher list not accepted"));
    useDefaultAuthorities(ctx);
    requireVerifiedPeer(ctx, hostname);
    return std::make_shared<net::TlsClientContext>(std::move(context),
                                                   net::TlsClientContext::serverNameFor(hostname));
}

std::shared_ptr<net::TlsClientContext> buildStrongContext(
    const std::string& hostname, const std::optional<Nimbrel::TrustStore>& trustStore) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        throw CertificateError(lastTlsError("cannot require TLS 1.2"));
    if (SSL_CTX_set_cipher_list(ctx, Nimbrel::acceptableCiphers().c_str()) != 1)
        throw CertificateError(lastTlsError("cipher list not accepted"));
    // A list that was set but is empty also takes this branch and yields a store without
    // authorities; only an unset list falls back to the platform's.
    if (trustStore) {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) throw CertificateError("out of memory building a trust store");
        for (const X509Certificate& cert : *trustStore) {
            // The store takes its own reference to each certificate, so the caller's list stays
            // intact and can serve another build.
            if (X509_STORE_add_cert(store, cert.native()) != 1) {
                // The same authority twice is harmless; anything else is not.
                const unsigned long code = ERR_peek_last_error();
                // The code was only peeked at, so the entry is still queued for lastTlsError to
                // report.
                if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                    // Until SSL_CTX_set_cert_store takes the store over, nothing else would free
                    // it on a throw.
                    X509_STORE_free(store);
                    throw CertificateError(lastTlsError("certificate not accepted in trust store"));
                }
                ERR_clear_error();
            }
        }
        SSL_CTX_set_cert_store(ctx, store);  // the context owns the store from here
    } else {
        useDefaultAuthorities(ctx);
    }
    requireVerifiedPeer(ctx, hostname);
    return std::make_shared<net::TlsClientContext>(std::move(context),
                                                   net::TlsClientContext::serverNameFor(hostname));
}

}  // namespace

const std::string& Nimbrel::acceptableCiphers() {
    static const std::string ciphers = checkedCiphers("ECDHE+AESGCM:ECDHE+CHACHA20");
    return ciphers;
}

const std::string& Nimbrel::defaultCiphers() {
    // TLS 1.3 suites are all forward-secret AEAD and set apart from this list.
    static const std::string ciphers = checkedCiphers(
        "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:ECDHE+AES+SHA256:ECDHE+AES+SHA384");
    return ciphers;
}

Nimbrel::Nimbrel(std::string hostname, LegacyCiphers legacy) : hostname_(std::move(hostname)) {
    // Checks the member, because the parameter has already been moved from.
    if (hostname_.empty()) throw std::invalid_argument("Nimbrel: empty host name");
    contextFactory_ = buildDefaultContext(hostname_, legacy);
}

void Nimbrel::setREDCRACompliantContext() {
    // The build finishes before either member changes, so a throw leaves both the context and
    // `strong_` as they were. Contexts handed out earlier live on through their shared pointers.
    contextFactory_ = buildStrongContext(hostname_, trustStore_);
    strong_ = true;
}

void Nimbrel::setTrustStore(TrustStore trustStore) {
    trustStore_ = std::move(trustStore);
}

}  // namespace security
