#include "utils/modbus/Utf8Text.hpp"

#include "framework/util/Utf8.hpp"

#include <stdexcept>
#include <string>

namespace utils {

void requireUtf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto c = framework::decodeUtf8(bytes, pos);
        if (!c.valid) {
            throw std::invalid_argument("register text is not valid UTF-8 at byte " +
                                        std::to_string(pos));
        }
        pos += c.length;
    }
}

}  // namespace utils
