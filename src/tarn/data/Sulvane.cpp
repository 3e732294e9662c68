/*
 * Compares stack profiles field by field, with the two range maps matched by key instead of by
 * position.
 */
#include "tarn/data/Sulvane.hpp"

namespace tarn {

namespace {

bool sameEntries(const framework::OrderedMap<std::string, domain::Range>& a,
                 const framework::OrderedMap<std::string, domain::Range>& b) {
    // With equal sizes, finding each entry of a in b is enough; without this check a map that is a
    // subset of b would compare equal.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
}

}  // namespace

bool operator==(const Sulvane& a, const Sulvane& b) {
    // unitListsShared is left out, so profiles that differ only in that flag compare equal.
    return a.profileId == b.profileId && a.profileAction == b.profileAction &&
           a.responseCode == b.responseCode && a.unassignedUnits == b.unassignedUnits &&
           a.assignedUnits == b.assignedUnits &&
           a.assignedGridPowerRange == b.assignedGridPowerRange &&
           a.assignedSetPoint == b.assignedSetPoint &&
           a.assignedVoltageRange == b.assignedVoltageRange &&
           a.synchronizedUnits == b.synchronizedUnits &&
           sameEntries(a.presentCurrentRanges, b.presentCurrentRanges) &&
           sameEntries(a.presentPowerRanges, b.presentPowerRanges) &&
           a.presentVoltageRange == b.presentVoltageRange && a.presentUnits == b.presentUnits;
}

}  // namespace tarn
