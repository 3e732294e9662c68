/*
 * Gives the socket creators one way to fail: a std::system_error that carries errno, with the
 * half-made descriptor already closed.
 */
#include "vehiclelink/transport/SocketSetup.hpp"

#include <cerrno>
#include <net/if.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vehiclelink::detail {

void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void closeAndThrow(int fd, const std::string& what) {
    // close may overwrite errno, so the error of the failed call is saved across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    throwErrno(what);
}

unsigned interfaceIndex(const std::string& interface) {
    // IFNAMSIZ counts the terminating zero, so a name of that length cannot exist. No system call
    // has failed here, so errno is set by hand.
    if (interface.empty() || interface.size() >= IFNAMSIZ) {
        errno = ENODEV;
        throwErrno("no interface '" + interface + "'");
    }
    const unsigned index = ::if_nametoindex(interface.c_str());
    if (index == 0) throwErrno("no interface '" + interface + "'");
    return index;
}

void bindToDevice(int fd, const std::string& interface) {
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                     static_cast<socklen_t>(interface.size())) != 0) {
        closeAndThrow(fd, "cannot bind to " + interface);
    }
}

}  // namespace vehiclelink::detail
