#pragma once
// The stack's numbering of V2G messages: each request odd, its response the next value.

#include <cstdint>

enum QRXMessageDef : int32_t {
  QRX_NoMessage = 0,
  QRX_SupportedAppProtocolReq = 3,
  QRX_SupportedAppProtocolRes = 4,
  QRX_SessionSetupReq = 5,
  QRX_SessionSetupRes = 6,
  QRX_ServiceDiscoveryReq = 7,
  QRX_ServiceDiscoveryRes = 8,
  QRX_ServiceDetailReq = 9,
  QRX_ServiceDetailRes = 10,
  QRX_ServicePaymentSelectionReq = 11,
  QRX_ServicePaymentSelectionRes = 12,
  QRX_PaymentDetailsReq = 13,
  QRX_PaymentDetailsRes = 14,
  QRX_ContractAuthenticationReq = 15,
  QRX_ContractAuthenticationRes = 16,
  QRX_ChargeParameterDiscoveryReq = 17,
  QRX_ChargeParameterDiscoveryRes = 18,
  QRX_PowerDeliveryReq = 19,
  QRX_PowerDeliveryRes = 20,
  QRX_MeteringReceiptReq = 21,
  QRX_MeteringReceiptRes = 22,
  QRX_CableCheckReq = 23,
  QRX_CableCheckRes = 24,
  QRX_PreChargeReq = 25,
  QRX_PreChargeRes = 26,
  QRX_CurrentDemandReq = 27,
  QRX_CurrentDemandRes = 28,
  QRX_WeldingDetectionReq = 29,
  QRX_WeldingDetectionRes = 30,
  QRX_SessionStopReq = 31,
  QRX_SessionStopRes = 32,
  QRX_AuthorizationReq = 33,
  QRX_AuthorizationRes = 34,
  QRX_CertificateUpdateReq = 37,
  QRX_CertificateUpdateRes = 38,
  QRX_CertificateInstallationReq = 39,
  QRX_CertificateInstallationRes = 40,
};

// Body element id of the codec (DIN, ISO or handshake) to the numbering; 0 for any other.
QRXMessageDef GetMessageDef(uint32_t elementId);
