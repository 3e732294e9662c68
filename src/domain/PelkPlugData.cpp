/*
 * Manages ownership of the vehicle-link descriptors and builds two fixed plug records, whose
 * sockets and modem address start out unset.
 */
#include "domain/PelkPlugData.hpp"

#include <unistd.h>

namespace domain {

SocketHandle::~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

PelkPlugDataPtr CCS3PlugData() {
    auto plug = std::make_shared<PelkPlugData>();
    plug->name = "CCS3";
    plug->plugType = "CCS";
    plug->canId = 0x13;
    plug->qcaInterface = "qca3";
    return plug;
}

PelkPlugDataPtr AC1PlugData() {
    auto plug = std::make_shared<PelkPlugData>();
    plug->name = "AC1";
    plug->plugType = "AC";
    plug->canId = 0x21;
    return plug;
}

}  // namespace domain
