/*
 * Fills a new pipe with the whole document and closes the write end, so the reader meets end of
 * file right after the last byte.
 */
#include "HandOver.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace charger {

int handOverPipe(const std::string& document) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "hand-over pipe");
    auto fail = [&](const char* what) {
        // close may change errno, so the cause is saved first.
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::system_error(error, std::generic_category(), what);
    };
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    // Both ends are still held here: a 100000-byte document in a 65536-byte pipe would block the
    // write below for good.
    if (capacity >= 0 && document.size() > static_cast<std::size_t>(capacity) &&
        ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(document.size())) < 0) {
        fail("hand-over document larger than a pipe holds");
    }
    std::size_t written = 0;
    while (written < document.size()) {
        const ssize_t n = ::write(ends[1], document.data() + written, document.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("writing the hand-over document");
        written += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
    return ends[0];
}

}  // namespace charger
