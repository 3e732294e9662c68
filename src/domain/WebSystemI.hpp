#pragma once
// The system component that a process's web interface serves: the charge point controller in the
// auxiliary process, the process root in the power-cabinet and meter-control processes.

#include <string>

namespace domain {

class WebSystemI {
  public:
    virtual ~WebSystemI() = default;
    // "Ambrel", "Wexmor", "Ostmire" or "DCMSController"; chooses the role and main page.
    virtual std::string systemTypeName() const = 0;
};

}  // namespace domain
