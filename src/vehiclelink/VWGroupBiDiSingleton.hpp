#pragma once
// The process-wide store of VW bidirectional charging values, one entry per plug (one store
// per process, handed to every plug's vehicle link host). The vehicle's values arrive from the
// charger's REST side; the host reads them per request and writes the charger's discharge
// limits back.

#include <map>
#include <stdexcept>
#include <string>

namespace vehiclelink {

class VWGroupBiDiSingleton {
public:
    // One plug's values as the store keeps them: currents and voltages in 0.1 A / 0.1 V,
    // powers in W, discharge values positive; 0 where the vehicle sent none.
    struct Data {
        double EVMaxChargeCurrent = 0.0;
        double EVMaxDischargeCurrent = 0.0;
        double EVMaxChargePower = 0.0;
        double EVMaxDischargePower = 0.0;
        double EVMinVoltage = 0.0;
        int EVTargetSoc = 0;
        // Written by the host: A and W, positive.
        double EVSEMaxDischargeCurrent = 0.0;
        double EVSEMaxDischargePower = 0.0;
    };
    struct Member {
        Data data;
        // Every value set by key, the ones of `data` included.
        std::map<std::string, double> values;
        bool bidiChargingRequested = false;
        bool defaultValues = false;
        bool serviceSelected = false;
    };

    void initNewMember(const std::string& plug) { members_.try_emplace(plug); }
    void resetData(const std::string& plug) {
        auto found = members_.find(plug);
        if (found != members_.end()) found->second = Member{};
    }
    bool hasMember(const std::string& plug) const { return members_.count(plug) != 0; }

    bool bidiChargingRequested(const std::string& plug) const { return at(plug).bidiChargingRequested; }
    // The vehicle sent default values instead of real ones (MEB vehicles around 80 % SoC).
    bool hasDefaultValues(const std::string& plug) const { return at(plug).defaultValues; }
    bool vwGroupBiDiServiceSelected(const std::string& plug) const { return at(plug).serviceSelected; }
    Data getData(const std::string& plug) const { return at(plug).data; }
    // Stores `value` under `key`; the keys of Data's fields set the field too.
    void setData(const std::string& plug, const std::string& key, double value) {
        Member& m = member(plug);
        m.values[key] = value;
        if (key == "EVMaxChargeCurrent") m.data.EVMaxChargeCurrent = value;
        else if (key == "EVMaxDischargeCurrent") m.data.EVMaxDischargeCurrent = value;
        else if (key == "EVMaxChargePower") m.data.EVMaxChargePower = value;
        else if (key == "EVMaxDischargePower") m.data.EVMaxDischargePower = value;
        else if (key == "EVMinVoltage") m.data.EVMinVoltage = value;
        else if (key == "EVTargetSoc") m.data.EVTargetSoc = static_cast<int>(value);
        else if (key == "EVSEMaxDischargeCurrent") m.data.EVSEMaxDischargeCurrent = value;
        else if (key == "EVSEMaxDischargePower") m.data.EVSEMaxDischargePower = value;
    }
    // The REST side's switches.
    void setBidiChargingRequested(const std::string& plug, bool on) { member(plug).bidiChargingRequested = on; }
    void setDefaultValues(const std::string& plug, bool on) { member(plug).defaultValues = on; }
    void setServiceSelected(const std::string& plug, bool on) { member(plug).serviceSelected = on; }

    // The vehicle (its address on the plug's V2G link) that selected the VW service on a plug.
    void setCCSPlugMatch(const std::string& plug, const std::string& peer) { matches_[plug] = peer; }
    const std::map<std::string, std::string>& plugMatches() const { return matches_; }
    Member& member(const std::string& plug) {
        auto found = members_.find(plug);
        if (found == members_.end()) throw std::out_of_range("VW bidirectional store: no plug " + plug);
        return found->second;
    }

private:
    const Member& at(const std::string& plug) const {
        auto found = members_.find(plug);
        if (found == members_.end()) throw std::out_of_range("VW bidirectional store: no plug " + plug);
        return found->second;
    }
    std::map<std::string, Member> members_;
    std::map<std::string, std::string> matches_;
};

}  // namespace vehiclelink
