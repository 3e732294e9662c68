/*
 * Owns one OpenSSL client context and sets the stored server name on each connection's TLS object
 * before its handshake.
 */
#include "net/TlsClientContext.hpp"

#include <openssl/ssl.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <stdexcept>

namespace net {

TlsClientContext::TlsClientContext(std::unique_ptr<boost::asio::ssl::context> context,
                                   std::string serverName)
    : context_(std::move(context)), serverName_(std::move(serverName)) {
    if (!context_) throw std::invalid_argument("TlsClientContext: no context");
}

TlsClientContext::~TlsClientContext() = default;

void TlsClientContext::prepare(ssl_st* ssl) const {
    if (serverName_.empty()) return;
    if (SSL_set_tlsext_host_name(ssl, serverName_.c_str()) != 1)
        throw std::runtime_error("cannot set the TLS server name '" + serverName_ + "'");
}

std::string TlsClientContext::serverNameFor(const std::string& host) {
    boost::system::error_code ec;
    std::string bare = host;
    // Brackets must go before parsing: "[::1]" becomes "::1", which parses as an address, so the
    // result is empty.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // A parse failure is the normal host name case, hence ec instead of an exception: "localhost"
    // sets it and is returned.
    boost::asio::ip::make_address(bare, ec);
    return ec ? host : std::string();
}

}  // namespace net
