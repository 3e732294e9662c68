#include "ocpp/ocpp16/model/DeleteCertificateRequest.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

void DeleteCertificateRequest::setBody(const Json& params) {
    _setBody(params);
    if (!params.is_object()) {
        throw MessageError::missingAttribute("a DeleteCertificate payload is a map, not none");
    }
    certificateHashData() =
        CertificateHashDataType(detail::valueOr(params, "certificateHashData", Json()));
}

}  // namespace ocpp
