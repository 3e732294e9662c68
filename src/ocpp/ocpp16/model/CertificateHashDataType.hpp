#pragma once
// Hash data identifying an installed certificate (OCPP 1.6 security extension).

#include "ocpp/ocpp16/model/OcppRecord.hpp"

namespace ocpp {

class CertificateHashDataType : public Node {
    // clang-format off
    OCPP_RECORD_CUSTOM(CertificateHashDataType, Node,
        (hashAlgorithm,  Required, Text(""))
        (issuerNameHash, Required, Text(""))
        (issuerKeyHash,  Required, Text(""))
        (serialNumber,   Required, Text("")))
    // clang-format on

  public:
    // `hashData`: the received hash data map (fields taken as received), or none (fields empty);
    // anything else is a MessageError (WrongType).
    explicit CertificateHashDataType(const Json& hashData = Json());

  protected:
    explicit CertificateHashDataType(detail::NoInit tag) : Node(tag) {}
};
OCPP_RECORD_CLASS(CertificateHashDataType)

}  // namespace ocpp
