#pragma once
// Error values a signing-meter controller reports besides its error texts.

#include <string>

namespace domain {

struct MidError {
    // The meter holds no data of the transaction to be stopped.
    static inline const std::string NO_RUNNING_TRANSACTION_ERROR = "NO_RUNNING_TRANSACTION_ERROR";
};

}  // namespace domain
