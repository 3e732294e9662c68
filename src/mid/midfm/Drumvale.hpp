#pragma once
// Link factory of the fiscal meter module: works out the URL, link name and subprotocol of a
// channel name of the module's naming schema, creates the reconnecting link for it and starts
// its connection. Transaction channels present the charger's client certificate (PKCS#12
// archive) and trust only the module's root certificate; every other channel is verified
// against the module's root as well. The certificates are read, and tested for expiry, once at
// construction.

#include "mid/midfm/FmDefinitions.hpp"
#include "mid/midfm/WSReconnectingClientFactory.hpp"

#include "security/PrivateCertificate.hpp"
#include "security/X509Certificate.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace framework {
class ConfigBase;
class Loop;
class LoggerLike;
}  // namespace framework
namespace net {
class TlsClientContext;
}

namespace mid {

class Drumvale {
  public:
    using ChannelNumber = std::variant<std::int64_t, std::string>;

    struct LinkDescription {
        std::string linkName;
        std::string url;
        std::string subProtocol;
        friend bool operator==(const LinkDescription&, const LinkDescription&) = default;
    };

    // `certPassword`: password of the client archive (see certPasswordFrom); never logged.
    Drumvale(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
             std::string certPassword = std::string(FmDefinitions::CERT_PASSWORD));

    // The archive password from the configuration, FmDefinitions::CERT_PASSWORD when unset.
    static std::string certPasswordFrom(const framework::ConfigBase& config);

    // A new link, not connected. std::invalid_argument "channelName not in defined naming
    // schema" for a name outside the schema.
    std::unique_ptr<WSReconnectingClientFactory> createFactoryForChannelType(
        const std::string& baseUrl, const std::string& channelName,
        std::optional<ChannelNumber> channelNumber = std::nullopt, bool readLastTx = false,
        WSReconnectingClientFactory::ConnectionCallback connectionOpenCallback = {},
        WSReconnectingClientFactory::LostCallback connectionLostCallback = {},
        WSReconnectingClientFactory::RequestCallback receivedDataCallback = {});

    // Starts the link's connection: true once started; false for a transaction link while no
    // client context exists (then nothing is done).
    bool openProtocolOnConnection(WSReconnectingClientFactory& factory,
                                  bool isTransactionConnection = false);

    static LinkDescription _clarifyConnectionType(const std::string& connectionName,
                                                  const std::string& baseUrl,
                                                  const std::optional<ChannelNumber>& channelNumber,
                                                  bool readLastTx);

    // The client archive and the root certificate, each none when missing, rejected or expired
    // (with the message for it).
    std::pair<std::optional<security::PrivateCertificate>, std::optional<security::X509Certificate>>
    _loadCertificates();
    // A PEM certificate; none for a missing file or content the TLS library rejects. Other
    // read errors are thrown (std::filesystem::filesystem_error).
    static std::optional<security::X509Certificate> _readCertificate(
        const std::filesystem::path& certPath);
    // A PKCS#12 archive opened with `password`; none as above (also for a wrong password).
    static std::optional<security::PrivateCertificate> _readCertificate(
        const std::filesystem::path& certPath, const std::string& password);

    // The certificate directory under the work directory.
    static std::filesystem::path certificateDirectory();

    // True when the client context exists.
    bool hasValidCertificates = false;

    // The contexts (none when the certificates are not valid); for diagnostics and tests.
    const std::shared_ptr<net::TlsClientContext>& clientContext() const { return contextFactory_; }
    const std::shared_ptr<net::TlsClientContext>& channelContext() const { return channelContext_; }

    static constexpr double CONNECT_TIMEOUT = 5.0;

  private:
    framework::Loop& loop_;
    std::shared_ptr<framework::LoggerLike> logger_;
    std::string certPassword_;
    std::shared_ptr<net::TlsClientContext> contextFactory_;
    std::shared_ptr<net::TlsClientContext> channelContext_;
};

}  // namespace mid
