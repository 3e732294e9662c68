/*
 * Turns a board type into its name; a value outside the enumerators leaves the switch and also
 * gives "UNKNOWN".
 */
#include "init/MainBoardData.hpp"

namespace init {

std::string_view toString(MainBoardType type) {
    switch (type) {
        case MainBoardType::DISPLAY:
            return "DISPLAY";
        case MainBoardType::CONTROLLER:
            return "CONTROLLER";
        case MainBoardType::BASE:
            return "BASE";
        case MainBoardType::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

}  // namespace init
