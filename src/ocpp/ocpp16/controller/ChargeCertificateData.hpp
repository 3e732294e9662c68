#pragma once
// Installed certificates of one kind, as handed to the OCPP controller.

#include "security/X509Certificate.hpp"

#include <string>
#include <vector>

namespace ocpp {

struct OCPPCertificateKind {
    static inline const std::string CENTRAL_SYSTEM_ROOT = "CentralSystemRootCertificate";
    static inline const std::string SYSTEM_ROOT = "SystemRootCertificate";
    static inline const std::string MANUFACTURER_ROOT = "ManufacturerRootCertificate";
    static inline const std::string CHARGE_POINT = "ChargePointCertificate";
};

struct ChargeCertificateData {
    std::string kind;
    std::vector<security::X509Certificate> x509certs;
};

}  // namespace ocpp
