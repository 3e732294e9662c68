/*
 * Builds the record from JSON hash data, initializing it before its body is set.
 */
#include "ocpp/ocpp16/CertificateHashDataType.hpp"

namespace ocpp {

CertificateHashDataType::CertificateHashDataType(const Json& hashData) : Node(detail::kNoInit) {
    initRecord(kClass);
    _setBody(hashData);
}

}  // namespace ocpp
