#pragma once
// What the control hub derives from a device's configuration, for the components on the device
// that must match it: the device's address of the address plan and its switch-matrix outputs.

#include "init/MainBoardData.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
}

namespace tarn {

// This device's address of the address plan (serial, "System/Role", the variant of a two-stack
// device): where the hub tells remote clients that a client on this machine is reached. Throws
// std::invalid_argument when the configuration names no such address.
std::string ownPlanAddress(const framework::ConfigBase& config);
// The address of the plan of the other power stack of a two-stack device ("Device/Variant" is
// one of the two stacks): the same serial and role with the other variant. Throws
// std::invalid_argument for any other variant.
std::string otherStackPlanAddress(const framework::ConfigBase& config);

// The links of the device's switch-matrix outputs (local output name, local power-unit name):
// the all-in-one pair, or the distributed table of the device type and main board.
std::span<const std::pair<std::string_view, std::string_view>> outputLinks(bool distributed,
                                                                          std::string_view deviceType,
                                                                          init::MainBoardType board);

// The plugs a switch-matrix output ("SC0-DCOut0") of an all-in-one device feeds, in order, as
// the main board has them; none for an output the table does not name.
std::vector<std::string> aioConsumerPlugs(std::string_view dcOut, init::MainBoardType board);

}  // namespace tarn
