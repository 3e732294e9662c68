#pragma once
// The Plug & Charge certificate pages of the charge box ("/pnccertificates"): the certificates
// installed in the certificate directory (file, subject, validity) and the board's identity, the
// EUI-48 node address of the main board EEPROM, read once in the background. POSTs change
// nothing.

#include <filesystem>
#include <memory>
#include <string>

namespace framework {
class ConfigBase;
class Loop;
}  // namespace framework

namespace net {
class HttpRequest;
}

namespace hal {
class AsyncI2cAccess;
}

namespace uiweb {

class RenderingHelpers;

class PnCCertificates {
  public:
    static inline const std::string URL_ROOT = "pnccertificates";
    static inline const std::string CERTIFICATE_DIR = "/data/certificates/pnc";

    // `mainBoardI2c`: the bus of the main board EEPROM; null (no board access): the identity
    // shows as unknown. Starts the read of the node address on `loop`.
    PnCCertificates(framework::Loop& loop, const framework::ConfigBase& config,
                    std::shared_ptr<hal::AsyncI2cAccess> mainBoardI2c, std::filesystem::path certificateDir);
    ~PnCCertificates();
    PnCCertificates(const PnCCertificates&) = delete;
    PnCCertificates& operator=(const PnCCertificates&) = delete;

    std::string render(const RenderingHelpers& helpers, net::HttpRequest& request, const std::string& device) const;
    // Certificates are installed by the backend, not from the web: nothing happens.
    void processPostRequest(net::HttpRequest& request);

    // "aa:bb:cc:dd:ee:ff", or "unknown" until (or unless) the EEPROM answered.
    std::string boardIdentity() const;
    // The table rows of the installed certificates (escaped).
    std::string certificateRows() const;

    struct State;

  private:
    const framework::ConfigBase& config_;
    std::filesystem::path dir_;
    std::shared_ptr<State> state_;
};

}  // namespace uiweb
