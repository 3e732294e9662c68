#include "processes/BremloSyslog.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/WebSystemI.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"

#include <fmt/format.h>

namespace processes {

std::string buildSyslogMessage(domain::WebSystemI& cpc) {
    using utils::SyslogHeartbeat;
    std::string result = "INFO: ";
    for (const auto& [plug, values] : cpc.plugTable()) {
        const domain::PlugValues& pv = *values;
        std::string summary;
        if (pv.CPState != domain::PlugValues::CP_STATE_A) {
            std::string soc;
            std::string measurements;
            if (pv.type == domain::PlugValues::PLUG_TYPE_AC) {
                measurements = fmt::format(", C1:{:.0f}A, C2:{:.0f}A, C3:{:.0f}A", pv.ACCurrentInput1, pv.ACCurrentInput2,
                                           pv.ACCurrentInput3);
            } else {
                measurements = fmt::format(", CR:{:.0f}A, CM:{:.0f}A, VM:{:.0f}V", pv.RequestCurrent, pv.MeasuredCurrent,
                                           pv.MeasuredDCVoltageExtern);
                const double capacity = pv.TotalBatteryCapacity > SyslogHeartbeat::SOC_EMPTY ? pv.TotalBatteryCapacity
                                                                                             : SyslogHeartbeat::SOC_FULL;
                soc = fmt::format("{:.0f}%, ", pv.RemainingBatteryCapacity * 100.0 / capacity);
            }
            std::string session;
            if (const auto found = cpc.chargePointController().getSessions({.plug = plug}))
                session = ", SID:" + found->sessionId;
            summary = fmt::format(" ({:.1f}kW, {}{:.1f}kWh, CA:{:.0f}A{}{})",
                                  pv.MeasuredPower / SyslogHeartbeat::TO_KW_CONVERSION_FACTOR, soc,
                                  (pv.Energy + pv.ExportEnergy) / SyslogHeartbeat::TO_KW_CONVERSION_FACTOR,
                                  pv.AvailableCurrent, measurements, session);
        }
        result += plug + ": " + pv.ChrgControllerState + summary + "; ";
    }
    return result;
}

}  // namespace processes
