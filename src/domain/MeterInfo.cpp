/*
 * Starts from an empty record, so it holds nothing but the error text.
 */
#include "domain/MeterInfo.hpp"

namespace domain {

MeterInfo MeterInfo::withError(const std::string& error) {
    MeterInfo info;
    info.set("error", error);
    return info;
}

}  // namespace domain
