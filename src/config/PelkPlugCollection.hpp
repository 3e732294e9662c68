#pragma once
// The plugs the platform knows, with their kind: the plug names of "Dispenser/Plugs/ConfiguredPlugs".

#include <string>
#include <vector>

namespace config {

enum class PelkPlugType { CCS, CHADEMO, AC };

struct PelkPlugDescription {
    std::string name;
    PelkPlugType type = PelkPlugType::CCS;
};

// Plug0 to Plug9 in order; Plug2, Plug5, Plug6 and Plug7 take their power from an AC power unit,
// Plug1 and Plug4 are CHAdeMO plugs.
const std::vector<PelkPlugDescription>& PELK_PLUG_COLLECTION();

}  // namespace config
