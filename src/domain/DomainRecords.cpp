/*
 * Gathers the domain's router record types, from the headers included here, into one call that
 * hands them to a record registry.
 */
#include "domain/DomainRecords.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/DevCommands.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/ModbusPeripheralMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugMeterReadingsMsg.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugUserInformation.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"
#include "domain/RfidBeep.hpp"
#include "domain/SensorMeterMsg.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"

#include "framework/messaging/RecordRegistry.hpp"

namespace domain {

// Keeps no state of its own: the type list below fixes what it does, so the same set is registered
// in whichever process makes the call.
void registerDomainRecords(framework::RecordRegistry& registry) {
    // The types are template arguments, so a record is added by including its header above and
    // naming it here. Helpers in those headers that are not records, such as DoorState or
    // DevRequestIds, have no FW_RECORD line and stay out of the list.
    registry.add<PlugValuesMessage, PlugStateChangedMessage, PlugAction, PlugUserInformation,
                 ReadyToReceivePlugValuesMsg, RfidBeep, ModemStatusMsg, ModemCachedDataMsg,
                 InternetConnectionStatusMsg, DeviceLocationUpdateMsg, DevicePropertiesMsg,
                 FanSpeedMsg, PowerLimitMsg, PlugPowerLimitMsg, RemoteGridCurrent, RippleControlMsg, DoorSwitchMsg,
                 ResetRCDMsg, StateOutputMsg, UpdateStatisticsMsg, InitStatisticsMsg, ButtonEvent, Rfid,
                 ConfigSetValueRequestMsg, ModbusPwmMessage, ModbusLedMessage, VehicleIdMsg,
                 PowerModuleErrorMsg, SensorMeterMsg, DevEvCommandMsg, DevInputCommandMsg, DevCardCommandMsg, DevStatusRequestMsg, DevStatusMsg,
                 DevCommandResultMsg, AmbientLightSensorMessage, YappiProfilingMsg, CpStateMessage,
                 ClearCustomImages, TriggerPnCCertificatesReloadMsg, EvCertificateInstallUpdateRequestMsg,
                 EvCertificateInstallUpdateResponseMsg, AuthorizeCertificateStatusMsg, SyslogStatusMsg,
                 PlugMeterReadingsMsg, LoggerRunningInstances>();
}

}  // namespace domain
