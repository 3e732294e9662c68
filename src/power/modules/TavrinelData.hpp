#pragma once
// The data record of one power module and its command record. The field orders are the column
// orders of the module's data log (command fields first, then data fields).
//
// TavrinelData is a power::PowerModuleData, so the power unit's state machine reads inletTemp and
// primaryTemp of the live record through power::PowerModule.

#include "framework/messaging/Record.hpp"
#include "power/modules/PowerModule.hpp"

#include <string>
#include <vector>

namespace power {

struct TavrinelData : PowerModuleData {
    int identifier = 0;
    bool bIsActive = false;
    bool bErCANTIMEOUT = false;
    bool bErSCICOMMFAIL = false;
    bool bWaLOADNUNSHARING = false;
    bool bWaGRIDPHASELOST = false;
    bool bWaGRIDBALANCE = false;
    bool bErLOWMAINS = false;
    bool bErHIGHMAINS = false;
    bool bErMODFAIL = false;
    bool bErFANFAULT = false;
    bool bErHIGHTEMP = false;
    bool bErDCOVS = false;
    bool bErDCUVS = false;
    bool bErCNTCOMMFAIL = false;
    bool bErCURRLIM = false;
    int iMainStatus = 0;
    int iSubStatus = 0;
    int iCanTimeouts = 0;
    double dcVoltage = 0.0;
    double dcCurrent = 0.0;
    std::vector<double> lStMainPhasesVoltage = {0.0, 0.0, 0.0};
    std::vector<double> lStMainPhasesCurrent = {0.0, 0.0, 0.0};
    double mainsVoltage = 0.0;
    double fACRealPower = 0.0;
    double mainsCurrent = 0.0;
    double fStExtDcVoltage = 0.0;
    double iStExtCurrent = 0.0;
    double dcCurrentAvailable = 0.0;
    double powerMax = 0.0;
    double powerAvailable = 0.0;
    double dcVoltageMax = 0.0;
    double dcVoltageMin = 0.0;
    double dcCurrentMin = 0.0;
    double acCurrentMax = 0.0;
    double fCcMaxAcCurrLimit = 0.0;
    // inletTemp and primaryTemp (inherited) come here in the log.
    double secondaryTemp = 0.0;
    int iFanSpeed1 = 0;
    int iFanSpeed2 = 0;
    std::string serialNumber;
};
// The inherited temperatures are listed among the record's own fields, at their place.
FW_RECORD(TavrinelData, (),
          (identifier, bIsActive, bErCANTIMEOUT, bErSCICOMMFAIL, bWaLOADNUNSHARING,
           bWaGRIDPHASELOST, bWaGRIDBALANCE, bErLOWMAINS, bErHIGHMAINS, bErMODFAIL, bErFANFAULT,
           bErHIGHTEMP, bErDCOVS, bErDCUVS, bErCNTCOMMFAIL, bErCURRLIM, iMainStatus, iSubStatus,
           iCanTimeouts, dcVoltage, dcCurrent, lStMainPhasesVoltage, lStMainPhasesCurrent,
           mainsVoltage, fACRealPower, mainsCurrent, fStExtDcVoltage, iStExtCurrent,
           dcCurrentAvailable, powerMax, powerAvailable, dcVoltageMax, dcVoltageMin,
           dcCurrentMin, acCurrentMax, fCcMaxAcCurrLimit, inletTemp, primaryTemp, secondaryTemp,
           iFanSpeed1, iFanSpeed2, serialNumber));

struct PowerModuleCmdData {
    bool enable = false;
    bool softstart = false;
    double dcVoltageCmd = 0.0;
    double dcCurrentCmd = 0.0;
};
FW_RECORD(PowerModuleCmdData, (), (enable, softstart, dcVoltageCmd, dcCurrentCmd));

// "a;b;c": the field names of a record, in declared order.
template <class T>
std::string recordFieldNames();
// "1;True;400.0": the plain text forms of a record's field values, in declared order.
template <class T>
std::string recordFieldValues(const T& record);

}  // namespace power

#include "power/modules/RecordColumns.ipp"
