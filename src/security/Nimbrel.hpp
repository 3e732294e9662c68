#pragma once
// TLS context manager: one TLS client context for one server host name. It starts with the
// default context (the platform's certificate authorities, host name check, TLS 1.2 or later,
// the forward-secret suites of defaultCiphers() with the AEAD ones first; CBC with SHA-1 and
// static RSA key exchange only with LegacyCiphers::Allowed) and can switch to the strong
// context: TLS 1.2 or later, the ECDHE AEAD cipher suites of acceptableCiphers(), server name
// indication, the server's chain checked against the trust store (the platform's authorities
// until setTrustStore) and the host name checked.
//
//   security::Nimbrel manager(host);
//   manager.setTrustStore(rootCertificates);   // only when the roots are known
//   manager.setREDCRACompliantContext();
//   auto context = manager.getCertifiedSSLContext();

#include "security/X509Certificate.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {
class TlsClientContext;
}

namespace security {

class Nimbrel {
  public:
    using TrustStore = std::vector<X509Certificate>;

    // The cipher selection of the strong context (OpenSSL cipher string), checked once per
    // process against the TLS library.
    static const std::string& acceptableCiphers();
    // The cipher selection of the default context.
    static const std::string& defaultCiphers();

    // Whether the default context also offers the CBC-SHA1 and static-RSA suites some old
    // servers still need.
    enum class LegacyCiphers { Refused, Allowed };

    // `hostname`: the server's host name or address; std::invalid_argument when empty (there
    // would be nothing to check the certificate against).
    explicit Nimbrel(std::string hostname, LegacyCiphers legacy = LegacyCiphers::Refused);

    // Builds the strong context from the host name and the current trust store and makes it
    // current. On an error of the TLS library the previous context stays current.
    void setREDCRACompliantContext();
    // Replaces the trust store; takes effect with the next setREDCRACompliantContext. An empty
    // list trusts no authority.
    void setTrustStore(TrustStore trustStore);
    // The current context; the same object until setREDCRACompliantContext replaces it.
    std::shared_ptr<net::TlsClientContext> getCertifiedSSLContext() const {
        return contextFactory_;
    }

    const std::string& hostname() const { return hostname_; }
    // True once the strong context is current.
    bool isStrong() const { return strong_; }

  private:
    std::string hostname_;
    // None: the platform's default certificate authorities.
    std::optional<TrustStore> trustStore_;
    std::shared_ptr<net::TlsClientContext> contextFactory_;
    bool strong_ = false;
};

}  // namespace security
