#include "cpc/ChargerSides.hpp"

#include "framework/config/Config.hpp"

namespace cpc {

bool hasBackside(const framework::Config& config) {
    return config.getValue("Dispenser/UI/UserInterfaceMode") == "DoubleUserInterface";
}

}  // namespace cpc
