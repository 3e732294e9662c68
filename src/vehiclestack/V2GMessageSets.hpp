#pragma once
// The DIN 70121 (and ISO 15118-2:2010) and the ISO 15118-2:2013 message sets side by side: one
// table per set of the element ids, units and response codes that differ between them, so that
// a routine over both sets is one template over its table.

#include "exi/ExiCodec.hpp"

struct DinMessageSet {
    using Message = Exi_DIN_V2G_Message;
    using Body = Exi_DIN_BodyElementGroup;
    static constexpr bool kIso = false;
    static constexpr uint16_t kRoot = Exi_DIN_V2G_Message_ElementId;

    // Requests and their parameter choices.
    static constexpr uint16_t kSessionSetupReq = Exi_DIN_SessionSetupReq_ElementId;
    static constexpr uint16_t kServiceDiscoveryReq = Exi_DIN_ServiceDiscoveryReq_ElementId;
    static constexpr uint16_t kPaymentSelectionReq = Exi_DIN_ServicePaymentSelectionReq_ElementId;
    static constexpr uint16_t kChargeParameterDiscoveryReq =
        Exi_DIN_ChargeParameterDiscoveryReq_ElementId;
    static constexpr uint16_t kDcEvChargeParameter = Exi_DIN_DC_EVChargeParameter_ElementId;
    static constexpr uint16_t kCableCheckReq = Exi_DIN_CableCheckReq_ElementId;
    static constexpr uint16_t kPreChargeReq = Exi_DIN_PreChargeReq_ElementId;
    static constexpr uint16_t kPowerDeliveryReq = Exi_DIN_PowerDeliveryReq_ElementId;
    static constexpr uint16_t kDcEvPowerDeliveryParameter =
        Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
    static constexpr uint16_t kCurrentDemandReq = Exi_DIN_CurrentDemandReq_ElementId;
    static constexpr uint16_t kWeldingDetectionReq = Exi_DIN_WeldingDetectionReq_ElementId;

    // Responses and their status choices.
    static constexpr uint16_t kSessionSetupRes = Exi_DIN_SessionSetupRes_ElementId;
    static constexpr uint16_t kServiceDetailRes = Exi_DIN_ServiceDetailRes_ElementId;
    static constexpr uint16_t kPowerDeliveryRes = Exi_DIN_PowerDeliveryRes_ElementId;
    static constexpr uint16_t kCableCheckRes = Exi_DIN_CableCheckRes_ElementId;
    static constexpr uint16_t kPreChargeRes = Exi_DIN_PreChargeRes_ElementId;
    static constexpr uint16_t kWeldingDetectionRes = Exi_DIN_WeldingDetectionRes_ElementId;
    static constexpr uint16_t kCurrentDemandRes = Exi_DIN_CurrentDemandRes_ElementId;
    static constexpr uint16_t kSessionStopRes = Exi_DIN_SessionStopRes_ElementId;
    static constexpr uint16_t kAcEvseStatus = Exi_DIN_AC_EVSEStatus_ElementId;
    static constexpr uint16_t kDcEvseStatus = Exi_DIN_DC_EVSEStatus_ElementId;

    static constexpr int kAmpere = Exi_DIN_unitSymbolType_A;
    static constexpr int kVolt = Exi_DIN_unitSymbolType_V;
    static constexpr int kWatt = Exi_DIN_unitSymbolType_W;
    static constexpr int kWattHour = Exi_DIN_unitSymbolType_Wh;

    static constexpr int32_t kOkNewSessionEstablished =
        Exi_DIN_responseCodeType_OK_NewSessionEstablished;
    static constexpr int32_t kFailedSequenceError = Exi_DIN_responseCodeType_FAILED_SequenceError;
    static constexpr int32_t kFailedServiceIdInvalid =
        Exi_DIN_responseCodeType_FAILED_ServiceIDInvalid;
    static constexpr int32_t kFailedServiceSelectionInvalid =
        Exi_DIN_responseCodeType_FAILED_ServiceSelectionInvalid;
    static constexpr int32_t kFailedPaymentSelectionInvalid =
        Exi_DIN_responseCodeType_FAILED_PaymentSelectionInvalid;
    static constexpr int32_t kFailedPowerDeliveryNotApplied =
        Exi_DIN_responseCodeType_FAILED_PowerDeliveryNotApplied;
};

struct IsoMessageSet {
    using Message = Exi_ISO_V2G_Message;
    using Body = Exi_ISO_BodyElementGroup;
    static constexpr bool kIso = true;
    static constexpr uint16_t kRoot = Exi_ISO_V2G_Message_ElementId;

    static constexpr uint16_t kSessionSetupReq = Exi_ISO_SessionSetupReq_ElementId;
    static constexpr uint16_t kServiceDiscoveryReq = Exi_ISO_ServiceDiscoveryReq_ElementId;
    static constexpr uint16_t kPaymentSelectionReq = Exi_ISO_PaymentServiceSelectionReq_ElementId;
    static constexpr uint16_t kChargeParameterDiscoveryReq =
        Exi_ISO_ChargeParameterDiscoveryReq_ElementId;
    static constexpr uint16_t kDcEvChargeParameter = Exi_ISO_DC_EVChargeParameter_ElementId;
    static constexpr uint16_t kCableCheckReq = Exi_ISO_CableCheckReq_ElementId;
    static constexpr uint16_t kPreChargeReq = Exi_ISO_PreChargeReq_ElementId;
    static constexpr uint16_t kPowerDeliveryReq = Exi_ISO_PowerDeliveryReq_ElementId;
    static constexpr uint16_t kDcEvPowerDeliveryParameter =
        Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
    static constexpr uint16_t kCurrentDemandReq = Exi_ISO_CurrentDemandReq_ElementId;
    static constexpr uint16_t kWeldingDetectionReq = Exi_ISO_WeldingDetectionReq_ElementId;

    static constexpr uint16_t kSessionSetupRes = Exi_ISO_SessionSetupRes_ElementId;
    static constexpr uint16_t kServiceDetailRes = Exi_ISO_ServiceDetailRes_ElementId;
    static constexpr uint16_t kPowerDeliveryRes = Exi_ISO_PowerDeliveryRes_ElementId;
    static constexpr uint16_t kCableCheckRes = Exi_ISO_CableCheckRes_ElementId;
    static constexpr uint16_t kPreChargeRes = Exi_ISO_PreChargeRes_ElementId;
    static constexpr uint16_t kWeldingDetectionRes = Exi_ISO_WeldingDetectionRes_ElementId;
    static constexpr uint16_t kCurrentDemandRes = Exi_ISO_CurrentDemandRes_ElementId;
    static constexpr uint16_t kSessionStopRes = Exi_ISO_SessionStopRes_ElementId;
    static constexpr uint16_t kAcEvseStatus = Exi_ISO_AC_EVSEStatus_ElementId;
    static constexpr uint16_t kDcEvseStatus = Exi_ISO_DC_EVSEStatus_ElementId;

    static constexpr int kAmpere = Exi_ISO_unitSymbolType_A;
    static constexpr int kVolt = Exi_ISO_unitSymbolType_V;
    static constexpr int kWatt = Exi_ISO_unitSymbolType_W;
    static constexpr int kWattHour = Exi_ISO_unitSymbolType_Wh;

    static constexpr int32_t kOkNewSessionEstablished =
        Exi_ISO_responseCodeType_OK_NewSessionEstablished;
    static constexpr int32_t kFailedSequenceError = Exi_ISO_responseCodeType_FAILED_SequenceError;
    static constexpr int32_t kFailedServiceIdInvalid =
        Exi_ISO_responseCodeType_FAILED_ServiceIDInvalid;
    static constexpr int32_t kFailedServiceSelectionInvalid =
        Exi_ISO_responseCodeType_FAILED_ServiceSelectionInvalid;
    static constexpr int32_t kFailedPaymentSelectionInvalid =
        Exi_ISO_responseCodeType_FAILED_PaymentSelectionInvalid;
    static constexpr int32_t kFailedPowerDeliveryNotApplied =
        Exi_ISO_responseCodeType_FAILED_PowerDeliveryNotApplied;
};

// The table of a message or body type of either set.
template <typename T>
struct MessageSetOf;
template <>
struct MessageSetOf<Exi_DIN_V2G_Message> {
    using type = DinMessageSet;
};
template <>
struct MessageSetOf<Exi_DIN_BodyElementGroup> {
    using type = DinMessageSet;
};
template <>
struct MessageSetOf<Exi_ISO_V2G_Message> {
    using type = IsoMessageSet;
};
template <>
struct MessageSetOf<Exi_ISO_BodyElementGroup> {
    using type = IsoMessageSet;
};
template <typename T>
using MessageSet = typename MessageSetOf<T>::type;

// A header's session id: its bytes, big-endian (at most eight).
inline uint64_t sessionIdOf(const Exi_Bytes<8>& id) {
    uint64_t v = 0;
    for (uint16_t i = 0; i < id.bytesLen && i < 8; ++i) v = (v << 8) | id.bytes[i];
    return v;
}
