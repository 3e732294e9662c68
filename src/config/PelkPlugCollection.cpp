#include "config/PelkPlugCollection.hpp"

namespace config {

const std::vector<PelkPlugDescription>& PELK_PLUG_COLLECTION() {
    static const std::vector<PelkPlugDescription> collection = {
        {"Plug0", PelkPlugType::CCS}, {"Plug1", PelkPlugType::CHADEMO}, {"Plug2", PelkPlugType::AC},
        {"Plug3", PelkPlugType::CCS}, {"Plug4", PelkPlugType::CHADEMO}, {"Plug5", PelkPlugType::AC},
        {"Plug6", PelkPlugType::AC},  {"Plug7", PelkPlugType::AC},      {"Plug8", PelkPlugType::CCS},
        {"Plug9", PelkPlugType::CCS},
    };
    return collection;
}

}  // namespace config
