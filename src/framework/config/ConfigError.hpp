#pragma once
// A refused configuration operation: a malformed key, a value that does not fit the entry, a
// write to a read-only view, an invalid schema, a failed write at shutdown.

#include <stdexcept>

namespace framework {

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace framework
