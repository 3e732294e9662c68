#pragma once
// The charge controllers' error catalogue: the texts of the errors a plug's error mask holds.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace domain {

struct Errors {
    // (error index, text, description): the index is the bit number (domain::ErrorCodes), the
    // text a short phrase, the description the catalogue's name of the error.
    using ErrorText = std::tuple<int, std::string, std::string>;

    // One triple per set bit of a non-zero mask, lowest bit first; empty for 0 and for bits the
    // catalogue does not know.
    static std::vector<ErrorText> GetAllErrorTexts(std::int64_t code);
};

}  // namespace domain
