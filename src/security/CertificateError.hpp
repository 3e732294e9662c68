#pragma once
// A certificate, key or archive that the TLS library does not accept.

#include <stdexcept>

namespace security {

class CertificateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace security
