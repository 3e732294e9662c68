/*
 * Builds up to two TLS contexts in the constructor, then turns channel names into links that are
 * opened with one of them. Certificates pass from the files in certificateDirectory through the
 * _readCertificate overloads and the expiry test of _loadCertificates into rootOnlyContext. A link
 * takes two calls: createFactoryForChannelType, which gets URL and subprotocol from
 * _clarifyConnectionType, then openProtocolOnConnection, which picks the context. The contexts are
 * not rebuilt later, so replaced certificate files count from the next construction on.
 */
#include "mid/midfm/Drumvale.hpp"

#include "mid/midfm/FmDefinitions.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "net/TlsClientContext.hpp"
#include "security/CertificateError.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/ssl/context.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mid {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClientInvalid =
    "Client certificate is invalid. Please upload a new certificate and reboot.";
constexpr std::string_view kRootInvalid =
    "Root certificate is invalid. Please upload a new certificate and reboot.";

// "FMP_RT" gives "FMP_". A name shorter than four characters comes back whole and then matches
// none of the schema's prefixes.
std::string_view prefix(std::string_view name) {
    return name.substr(0, 4);
}
// "FMP_TX" gives "TX". substr throws std::out_of_range for a name of fewer than four characters,
// so this is applied to the schema's constants and not to a caller's name.
std::string_view marker(std::string_view name) {
    return name.substr(4, 2);
}

// The whole file, or none when it does not exist; other errors are thrown.
std::optional<std::string> readBytes(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // status() may set `ec` for a missing file too, so this test has to come before the one on
    // `ec`; the other way round a missing certificate could throw instead of giving none.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw fs::filesystem_error("cannot read certificate", path, ec);
    // On some platforms a directory opens as a stream and then reads as empty, so it is refused
    // before the open.
    if (fs::is_directory(status))
        throw fs::filesystem_error("cannot read certificate", path,
                                   std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(path, std::ios::binary);
    // The stream does not tell why it failed to open; permission_denied is reported whatever the
    // cause.
    if (!in)
        throw fs::filesystem_error("cannot read certificate", path,
                                   std::make_error_code(std::errc::permission_denied));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// For OpenSSL calls that return 1 on success. The thread's error queue is emptied before the
// throw, since entries left there could be taken for the error of a later TLS call.
void check(int ok, const char* what) {
    if (ok != 1) {
        ERR_clear_error();
        throw security::CertificateError(what);
    }
}

// Peer verification against `root` alone; no host name check: the module is reached by address
// and its own root is the only authority trusted.
std::unique_ptr<boost::asio::ssl::context> rootOnlyContext(
    const std::optional<security::X509Certificate>& root) {
    auto context =
        std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) throw security::CertificateError("out of memory");
    // The store takes its own reference to the certificate, so `root` may go away afterwards. The
    // context does not own the store yet, so a failure has to free it here.
    if (root && X509_STORE_add_cert(store, root->native()) != 1) {
        X509_STORE_free(store);
        ERR_clear_error();
        throw security::CertificateError("root certificate not accepted");
    }
    // The context takes ownership of `store` and releases the one it had; from here on the store
    // must not be freed separately.
    SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return context;
}

}  // namespace

Drumvale::Drumvale(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
                   std::string certPassword)
    : loop_(loop), logger_(std::move(logger)), certPassword_(std::move(certPassword)) {
    // Tested first because _loadCertificates logs through logger_.
    if (!logger_) throw std::invalid_argument("Drumvale: no logger");
    auto [client, root] = _loadCertificates();
    // Channels without client certificate: verified against the root; with no valid root they
    // trust nothing and fail their handshake.
    channelContext_ = std::make_shared<net::TlsClientContext>(rootOnlyContext(root), "");
    // A second context, so that links opened with channelContext_ do not present the client
    // certificate. Without a valid root or client it stays null, and transaction links cannot be
    // opened.
    if (client && root) {
        auto context = rootOnlyContext(root);
        SSL_CTX* ctx = context->native_handle();
        // The context keeps its own references to certificate and key, so `client` may end with
        // the constructor. A failed check throws out of the constructor and leaves no object
        // behind.
        check(SSL_CTX_use_certificate(ctx, client->certificate().native()),
              "client certificate not accepted");
        check(SSL_CTX_use_PrivateKey(ctx, client->key()), "client key not accepted");
        check(SSL_CTX_check_private_key(ctx), "client key does not match its certificate");
        contextFactory_ = std::make_shared<net::TlsClientContext>(std::move(context), "");
    }
    hasValidCertificates = contextFactory_ != nullptr;
}

std::string Drumvale::certPasswordFrom(const framework::ConfigBase& config) {
    return config.getString(FmDefinitions::CERT_PASSWORD_KEY,
                            std::string(FmDefinitions::CERT_PASSWORD));
}

Drumvale::LinkDescription Drumvale::_clarifyConnectionType(
    const std::string& connectionName, const std::string& baseUrl,
    const std::optional<ChannelNumber>& channelNumber, bool readLastTx) {
    LinkDescription link;
    link.url = fmt::format(fmt::runtime(FmD::BASE_WSS_IP_STRING), baseUrl);
    const std::string_view head = prefix(connectionName);
    if (head != prefix(FmD::RT_CONNECTION) && head != prefix(FmD::TX_CONNECTION) &&
        head != prefix(FmD::CONFIG_TIME_CONNECTION_NAME) &&
        head != prefix(FmD::CONFIG_INFO_CONNECTION_NAME))
        throw std::invalid_argument("channelName not in defined naming schema");

    // Both configuration names share the prefix "FMC_", so the full name decides. Their link name
    // is the path text, which is therefore also what the callbacks receive.
    if (connectionName == FmD::CONFIG_TIME_CONNECTION_NAME ||
        connectionName == FmD::CONFIG_INFO_CONNECTION_NAME) {
        link.subProtocol = FmD::CONFIG_SUB_PROTOCOL;
        link.linkName = connectionName == FmD::CONFIG_TIME_CONNECTION_NAME
                            ? FmD::CONFIG_SET_LEGAL_TIME
                            : FmD::CONFIG_GET_EMETER_INFO;
        link.url += link.linkName;
        return link;
    }
    if (channelNumber) {
        link.url += std::visit(
            [](const auto& n) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(n)>, std::string>)
                    return n;
                else
                    return std::to_string(n);
            },
            *channelNumber);
    }
    if (connectionName.find(marker(FmD::RT_CONNECTION)) != std::string::npos) {
        link.subProtocol = FmD::RT_SUB_PROTOCOL;
    } else if (connectionName.find(marker(FmD::TX_CONNECTION)) != std::string::npos) {
        link.subProtocol = FmD::TRANSACTION_SUB_PROTOCOL;
        if (readLastTx) link.url += FmD::LAST_TRANSACTION_POSTFIX;
    }
    link.linkName = connectionName;
    return link;
}

std::unique_ptr<WSReconnectingClientFactory> Drumvale::createFactoryForChannelType(
    const std::string& baseUrl, const std::string& channelName,
    std::optional<ChannelNumber> channelNumber, bool readLastTx,
    WSReconnectingClientFactory::ConnectionCallback connectionOpenCallback,
    WSReconnectingClientFactory::LostCallback connectionLostCallback,
    WSReconnectingClientFactory::RequestCallback receivedDataCallback) {
    // Throws for a name outside the schema, before a link is built.
    LinkDescription link = _clarifyConnectionType(channelName, baseUrl, channelNumber, readLastTx);
    auto factory = std::make_unique<WSReconnectingClientFactory>(
        loop_, link.url, link.linkName,
        WSReconnectingClientFactory::Callbacks{
            .connectionMadeCallback = std::move(connectionOpenCallback),
            .connectionLostCallback = std::move(connectionLostCallback),
            .requestCallback = std::move(receivedDataCallback),
            .logger = logger_});
    // Subprotocols are offered in the opening handshake, so this one is added before the caller
    // can connect the link.
    factory->addProtocol(link.subProtocol);
    return factory;
}

bool Drumvale::openProtocolOnConnection(WSReconnectingClientFactory& factory,
                                        bool isTransactionConnection) {
    std::shared_ptr<net::TlsClientContext> context = channelContext_;
    if (isTransactionConnection) {
        context = contextFactory_;
        // Leaves the factory untouched: neither its back-off nor a running connection changes.
        if (!context) return false;
    }
    // Reset before connecting, so that a back-off grown by earlier losses does not carry over.
    factory.resetDelay();
    factory.connectWS(context, CONNECT_TIMEOUT);
    return true;
}

fs::path Drumvale::certificateDirectory() {
    return fs::path(framework::EnvironmentVariables::getZarvelWorkDir() + "/" +
                    std::string(FmD::CERT_DIR));
}

std::optional<security::X509Certificate> Drumvale::_readCertificate(const fs::path& certPath) {
    const auto bytes = readBytes(certPath);
    if (!bytes) return std::nullopt;
    // Rejected content counts as none, which lets _loadCertificates go on to MID_CERT. readBytes
    // stays outside the try, so its file errors reach the caller.
    try {
        return security::X509Certificate::fromPem(*bytes);
    } catch (const security::CertificateError&) {
        return std::nullopt;
    }
}

std::optional<security::PrivateCertificate> Drumvale::_readCertificate(
    const fs::path& certPath, const std::string& password) {
    const auto bytes = readBytes(certPath);
    if (!bytes) return std::nullopt;
    return security::PrivateCertificate::fromPkcs12(*bytes, password);
}

std::pair<std::optional<security::PrivateCertificate>, std::optional<security::X509Certificate>>
Drumvale::_loadCertificates() {
    const fs::path dir = certificateDirectory();
    // Read once, so that both certificates are judged at the same instant.
    const auto now = loop_.wallNow();

    std::optional<security::PrivateCertificate> client =
        _readCertificate(dir / FmD::CLIENT_CERT, certPassword_);
    if (!client || client->certificate().hasExpired(now)) {
        logger_->info(kClientInvalid);
        client.reset();
    }

    std::optional<security::X509Certificate> root = _readCertificate(dir / FmD::ROOT_CERT);
    // MID_CERT is a fallback for a root file that is missing or rejected. A ROOT_CERT that parses
    // but has expired does not lead here; it ends as no root below.
    if (!root) root = _readCertificate(dir / FmD::MID_CERT);
    if (!root || root->hasExpired(now)) {
        logger_->info(kRootInvalid);
        root.reset();
    }
    return {std::move(client), std::move(root)};
}

}  // namespace mid
