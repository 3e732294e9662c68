#pragma once
// Router messages of the vehicle link: certificate reloads of the plugs' TLS servers, the
// vehicles' certificate installation and update through the central system, the central
// system's contract certificate check. (The control-pilot state of a virtual modem is the
// CpStateMessage of WebCommandMessages.hpp.)

#include "framework/messaging/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace domain {

// Loads the TLS certificates of every plug with TLS; the pass phrase opens the SECC key. It
// is never logged.
struct TriggerPnCCertificatesReloadMsg {
    std::string seccPrivateKeyPassphrase = {};
};
FW_RECORD(TriggerPnCCertificatesReloadMsg, (), (seccPrivateKeyPassphrase));

struct EvCertificateInstallUpdateRequestMsg {
    // The V2G session id in decimal.
    std::string sessionId = {};
    bool isInstallRequest = false;
    std::vector<std::uint8_t> exiMessage = {};
};
FW_RECORD(EvCertificateInstallUpdateRequestMsg, (), (sessionId, isInstallRequest, exiMessage));

struct EvCertificateInstallUpdateResponseMsg {
    std::string sessionId = {};
    // None when the central system gave no response stream.
    std::optional<std::vector<std::uint8_t>> exiMessage = std::nullopt;
};
FW_RECORD(EvCertificateInstallUpdateResponseMsg, (), (sessionId, exiMessage));

struct AuthorizeCertificateStatusMsg {
    std::string idTag = {};
    // An AuthorizeCertificateStatusEnumType text ("Accepted", "CertificateRevoked", ...).
    std::string certificateStatus = {};
};
FW_RECORD(AuthorizeCertificateStatusMsg, (), (idTag, certificateStatus));

}  // namespace domain
