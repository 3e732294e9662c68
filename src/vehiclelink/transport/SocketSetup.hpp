#pragma once
// Helpers of the transports' socket set-up.

#include <string>

namespace vehiclelink::detail {

// Throws std::system_error with `what` and errno.
[[noreturn]] void throwErrno(const std::string& what);
// Closes `fd` and throws std::system_error with `what` and the errno of the failed call.
[[noreturn]] void closeAndThrow(int fd, const std::string& what);
// Index of the network interface; throws when there is none of that name.
unsigned interfaceIndex(const std::string& interface);
// Restricts the socket to the interface (SO_BINDTODEVICE); closes it and throws on failure.
void bindToDevice(int fd, const std::string& interface);

}  // namespace vehiclelink::detail
