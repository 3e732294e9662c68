#pragma once
// The stack's callback interface toward its host. Only the log operation the crypto module
// uses is declared so far; the host's other callbacks join it here.

#include <cstdint>

class VEnvironment {
 public:
  virtual ~VEnvironment() = default;
  // A log line at `level`: 0 always, 1 error, 2 warning, 3 information, 4 debug, 5 trace.
  virtual void Write2Char(int32_t level, const char* text) = 0;
};
