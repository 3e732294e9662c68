#pragma once
// Random bytes for keys, secrets and session ids, from the kernel's generator.

#include <cstddef>
#include <span>
#include <string_view>

namespace framework {

// Fills `out`; std::system_error naming `purpose` when the kernel gives none.
void secureRandomBytes(std::span<unsigned char> out, std::string_view purpose);

}  // namespace framework
