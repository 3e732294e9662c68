/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "framework/util/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace framework {

void secureRandomBytes(std::span<unsigned char> out, std::string_view purpose) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered bytes, so the same remainder is
            // requested again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(),
                                    "no random " + std::string(purpose));
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace framework
