#pragma once
// The process-wide store of VW bidirectional charging values, one entry per plug (one store
// per process, handed to every plug's vehicle link host).

#include <map>
#include <string>
#include <vector>

namespace vehiclelink {

class VWGroupBiDiSingleton {
public:
    struct Member {
        std::map<std::string, double> values;
    };
    void initNewMember(const std::string& plug) { members_.try_emplace(plug); }
    void resetData(const std::string& plug) {
        auto found = members_.find(plug);
        if (found != members_.end()) found->second = Member{};
    }
    bool hasMember(const std::string& plug) const { return members_.count(plug) != 0; }
    // The vehicle (its address on the plug's V2G link) that selected the VW service on a plug.
    void setCCSPlugMatch(const std::string& plug, const std::string& peer) { matches_[plug] = peer; }
    const std::map<std::string, std::string>& plugMatches() const { return matches_; }
    Member& member(const std::string& plug) { return members_.at(plug); }

private:
    std::map<std::string, Member> members_;
    std::map<std::string, std::string> matches_;
};

}  // namespace vehiclelink
