#pragma once
// Local names of the six DC outputs of a switch matrix ("<serial>-SC<k>-DCOut<m>" ids end in
// them).

#include <array>
#include <string_view>

namespace tarn {

struct DCOutData {
    static constexpr std::string_view DC_OUT_0 = "DCOut0";
    static constexpr std::string_view DC_OUT_1 = "DCOut1";
    static constexpr std::string_view DC_OUT_2 = "DCOut2";
    static constexpr std::string_view DC_OUT_3 = "DCOut3";
    static constexpr std::string_view DC_OUT_4 = "DCOut4";
    static constexpr std::string_view DC_OUT_5 = "DCOut5";
};

}  // namespace tarn
