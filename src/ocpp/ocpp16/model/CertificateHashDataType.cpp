#include "ocpp/ocpp16/model/CertificateHashDataType.hpp"

namespace ocpp {

CertificateHashDataType::CertificateHashDataType(const Json& hashData) : Node(detail::kNoInit) {
    initRecord(kClass);
    _setBody(hashData);
}

}  // namespace ocpp
