// The stack's 42 callbacks: a fixed table of per-plug entry points (the C interface passes no
// context, so slot N's functions reach the host in slot N). Each entry point takes the C
// interface's own argument types, turns pointers into views that never reach past their
// declared size, a length or a NUL, calls the host's handler and never lets an error unwind
// into the stack: it is logged under the callback's name and answered 0.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/util/Utf8.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vehiclelink {

namespace {

using ByteView = Tesmaro::ByteView;

// Sizes of the stack's buffers as the callbacks hand them over.
constexpr std::size_t RUN_ID = 8;
constexpr std::size_t MAC = 6;
constexpr std::size_t AVG_ATTEN_CHAR = 100;
constexpr std::size_t EV_ID = 64;
constexpr std::size_t SELECTED_PAYMENT_OPTION = 50;
constexpr std::size_t CONTRACT_ID = 32;
constexpr std::size_t EV_STATUS = 8;
constexpr std::size_t MSG_RAW_DATA = 5120;
constexpr std::size_t CERTIFICATE = 800;
constexpr std::size_t MAX_CHAIN = 8;

// The certificate record as the stack passes it (natural C layout).
struct CertificateRecord {
    const std::uint8_t* Buffer;
    std::uint16_t Length;
};

std::mutex slotsMutex;
std::array<Tesmaro*, Tesmaro::MAX_INSTANCES> hosts{};

ByteView view(const void* p, std::size_t size) {
    return p ? ByteView(static_cast<const std::uint8_t*>(p), size) : ByteView();
}

std::string text(const char* p, std::size_t size) { return p ? Tesmaro::_charArrayPointerToString(p, size) : std::string(); }

template <class R, class F>
R guarded(int slot, const char* name, F&& f) noexcept {
    Tesmaro* host = hosts[static_cast<std::size_t>(slot)];
    if (!host) {
        if constexpr (!std::is_void_v<R>) return R{};
        else return;
    }
    try {
        if constexpr (std::is_void_v<R>) {
            f(*host);
            return;
        } else {
            return static_cast<R>(f(*host));
        }
    } catch (const std::exception& e) {
        try {
            host->callbackFailed(name, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            host->callbackFailed(name, "unknown error");
        } catch (...) {
        }
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

template <int N>
struct Entry {
    static void IndStartAttenCharInd(std::uint8_t* runId, std::uint8_t* mac, std::uint32_t numSounds, std::uint32_t timeout) {
        guarded<void>(N, "IndStartAttenCharInd", [&](Tesmaro& h) {
            h.py_venv_IndStartAttenCharInd(view(runId, RUN_ID), view(mac, MAC), numSounds, timeout);
        });
    }
    static void IndMSound(std::uint8_t* runId, std::uint8_t* mac, std::int32_t count) {
        guarded<void>(N, "IndMSound", [&](Tesmaro& h) { h.py_venv_IndMSound(view(runId, RUN_ID), view(mac, MAC), count); });
    }
    static void IndAttenCharRsp(std::uint8_t* runId, std::uint8_t* mac, std::uint8_t result) {
        guarded<void>(N, "IndAttenCharRsp",
                      [&](Tesmaro& h) { h.py_venv_IndAttenCharRsp(view(runId, RUN_ID), view(mac, MAC), result); });
    }
    static void IndValidateReq(std::uint8_t* runId, std::uint8_t* mac, std::uint8_t timer, std::uint8_t result) {
        guarded<void>(N, "IndValidateReq",
                      [&](Tesmaro& h) { h.py_venv_IndValidateReq(view(runId, RUN_ID), view(mac, MAC), timer, result); });
    }
    static void IndAttenProfileInd(std::uint8_t* mac, std::uint8_t numGroups) {
        guarded<void>(N, "IndAttenProfileInd", [&](Tesmaro& h) { h.py_venv_IndAttenProfileInd(view(mac, MAC), numGroups); });
    }
    static void IndAttenCharInd(std::uint8_t* runId, std::uint32_t count, std::uint8_t numGroups, std::uint8_t* avg) {
        guarded<void>(N, "IndAttenCharInd", [&](Tesmaro& h) {
            h.py_venv_IndAttenCharInd(view(runId, RUN_ID), count, numGroups, view(avg, AVG_ATTEN_CHAR));
        });
    }
    static void IndVSSetKeyCnf(std::uint8_t result) {
        guarded<void>(N, "IndVSSetKeyCnf", [&](Tesmaro& h) { h.py_venv_IndVSSetKeyCnf(result); });
    }
    static void IndCMSetKeyCnf(std::uint8_t result) {
        guarded<void>(N, "IndCMSetKeyCnf", [&](Tesmaro& h) { h.py_venv_IndCMSetKeyCnf(result); });
    }
    static void IndSlacStarted(std::uint8_t* runId, std::uint8_t* mac) {
        guarded<void>(N, "IndSlacStarted", [&](Tesmaro& h) { h.py_venv_IndSlacStarted(view(runId, RUN_ID), view(mac, MAC)); });
    }
    static void IndSlacFinished(std::uint8_t* runId, bool result) {
        guarded<void>(N, "IndSlacFinished", [&](Tesmaro& h) { h.py_venv_IndSlacFinished(view(runId, RUN_ID), result); });
    }
    static void IndSECCDiscovery(std::uint8_t security) {
        guarded<void>(N, "IndSECCDiscovery", [&](Tesmaro& h) { h.py_venv_IndSECCDiscovery(security); });
    }
    static void IndV2GSequenceError(std::uint64_t id) {
        guarded<void>(N, "IndV2GSequenceError", [&](Tesmaro& h) { h.py_venv_IndV2GSequenceError(id); });
    }
    static void IndSupportedAppProtocol(std::int32_t count) {
        guarded<void>(N, "IndSupportedAppProtocol", [&](Tesmaro& h) { h.py_venv_IndSupportedAppProtocol(count); });
    }
    static void IndSessionSetup(std::uint64_t id, std::uint8_t* evId, std::uint16_t evIdLen) {
        guarded<void>(N, "IndSessionSetup", [&](Tesmaro& h) {
            h.py_venv_IndSessionSetup(id, view(evId, std::min<std::size_t>(evIdLen, EV_ID)), evIdLen);
        });
    }
    static void IndServiceDiscovery(std::uint64_t id, std::int32_t scopes, std::int32_t types) {
        guarded<void>(N, "IndServiceDiscovery", [&](Tesmaro& h) { h.py_venv_IndServiceDiscovery(id, scopes, types); });
    }
    static void IndServiceDetail(std::uint64_t id, std::uint32_t serviceId) {
        guarded<void>(N, "IndServiceDetail", [&](Tesmaro& h) { h.py_venv_IndServiceDetail(id, serviceId); });
    }
    static void IndServicePaymentSelection(std::uint64_t id, const char* option, std::int32_t count) {
        guarded<void>(N, "IndServicePaymentSelection", [&](Tesmaro& h) {
            h.py_venv_IndServicePaymentSelection(id, text(option, SELECTED_PAYMENT_OPTION), count);
        });
    }
    static void IndPaymentDetails(std::uint64_t id, const char* contractId) {
        guarded<void>(N, "IndPaymentDetails",
                      [&](Tesmaro& h) { h.py_venv_IndPaymentDetails(id, text(contractId, CONTRACT_ID)); });
    }
    static void IndContractAuthentication(std::uint64_t id, bool signatureIncluded) {
        guarded<void>(N, "IndContractAuthentication",
                      [&](Tesmaro& h) { h.py_venv_IndContractAuthentication(id, signatureIncluded); });
    }
    static void IndCertificateInstallation(std::uint64_t id, std::uint8_t* exi, std::uint16_t length) {
        guarded<void>(N, "IndCertificateInstallation", [&](Tesmaro& h) {
            h.py_venv_IndCertificateInstallation(id, view(exi, std::min<std::size_t>(length, MSG_RAW_DATA)), length);
        });
    }
    static void IndCertificateUpdate(std::uint64_t id, std::uint8_t* exi, std::uint16_t length) {
        guarded<void>(N, "IndCertificateUpdate", [&](Tesmaro& h) {
            h.py_venv_IndCertificateUpdate(id, view(exi, std::min<std::size_t>(length, MSG_RAW_DATA)), length);
        });
    }
    // The stack's fourth value (the energy amount's unit) does not reach the handler.
    static void IndChargeParameterDiscoveryAC(std::uint64_t id, std::int32_t departure, double amount, std::int32_t) {
        guarded<void>(N, "IndChargeParameterDiscoveryAC",
                      [&](Tesmaro& h) { h.py_venv_IndChargeParameterDiscoveryAC(id, departure, amount); });
    }
    static void IndChargeParameterDiscoveryDC(std::uint64_t id, std::int32_t departure, std::uint8_t* status,
                                              double capacity, std::int32_t capacityUnit, double request,
                                              std::int32_t requestUnit) {
        guarded<void>(N, "IndChargeParameterDiscoveryDC", [&](Tesmaro& h) {
            h.py_venv_IndChargeParameterDiscoveryDC(id, departure, view(status, EV_STATUS), capacity, capacityUnit,
                                                    request, requestUnit);
        });
    }
    static void IndLineLock(std::uint64_t id, std::uint8_t* status, std::int32_t lock) {
        guarded<void>(N, "IndLineLock", [&](Tesmaro& h) { h.py_venv_IndLineLock(id, view(status, EV_STATUS), lock); });
    }
    static void IndCableCheck(std::uint64_t id, std::uint8_t* status) {
        guarded<void>(N, "IndCableCheck", [&](Tesmaro& h) { h.py_venv_IndCableCheck(id, view(status, EV_STATUS)); });
    }
    static void IndPreCharge(std::uint64_t id, std::uint8_t* status, double voltage, std::int32_t voltageUnit,
                             double current, std::int32_t currentUnit) {
        guarded<void>(N, "IndPreCharge", [&](Tesmaro& h) {
            h.py_venv_IndPreCharge(id, view(status, EV_STATUS), voltage, voltageUnit, current, currentUnit);
        });
    }
    static void IndPowerDeliveryAC(std::uint64_t id, std::int32_t count, std::int32_t ready, std::int32_t schedule) {
        guarded<void>(N, "IndPowerDeliveryAC", [&](Tesmaro& h) { h.py_venv_IndPowerDeliveryAC(id, count, ready, schedule); });
    }
    static void IndPowerDeliveryDC(std::uint64_t id, std::uint8_t* status, std::int32_t count, std::int32_t state,
                                   std::int32_t schedule, bool bulk, bool complete) {
        guarded<void>(N, "IndPowerDeliveryDC", [&](Tesmaro& h) {
            h.py_venv_IndPowerDeliveryDC(id, view(status, EV_STATUS), count, state, schedule, bulk, complete);
        });
    }
    static void IndMeteringStatus(std::uint64_t id, std::uint8_t* status) {
        guarded<void>(N, "IndMeteringStatus", [&](Tesmaro& h) { h.py_venv_IndMeteringStatus(id, view(status, EV_STATUS)); });
    }
    static void IndChargingStatus(std::uint64_t id) {
        guarded<void>(N, "IndChargingStatus", [&](Tesmaro& h) { h.py_venv_IndChargingStatus(id); });
    }
    static void IndMeteringReceipt(std::uint64_t id, std::int32_t tupleId, bool signature) {
        guarded<void>(N, "IndMeteringReceipt", [&](Tesmaro& h) { h.py_venv_IndMeteringReceipt(id, tupleId, signature); });
    }
    static void IndCurrentDemand(std::uint64_t id, std::uint8_t* status, double voltage, std::int32_t voltageUnit,
                                 double current, std::int32_t currentUnit, std::int32_t bulk, std::int32_t complete) {
        guarded<void>(N, "IndCurrentDemand", [&](Tesmaro& h) {
            h.py_venv_IndCurrentDemand(id, view(status, EV_STATUS), voltage, voltageUnit, current, currentUnit, bulk,
                                       complete);
        });
    }
    static void IndWeldingDetection(std::uint64_t id, std::uint8_t* status) {
        guarded<void>(N, "IndWeldingDetection",
                      [&](Tesmaro& h) { h.py_venv_IndWeldingDetection(id, view(status, EV_STATUS)); });
    }
    static void IndSessionStop(std::uint64_t id) {
        guarded<void>(N, "IndSessionStop", [&](Tesmaro& h) { h.py_venv_IndSessionStop(id); });
    }
    static void IndStatusChange(std::uint64_t id) {
        guarded<void>(N, "IndStatusChange", [&](Tesmaro& h) { h.py_venv_IndStatusChange(id); });
    }
    static void IndProtocolFinished(std::uint64_t id) {
        guarded<void>(N, "IndProtocolFinished", [&](Tesmaro& h) { h.py_venv_IndProtocolFinished(id); });
    }
    static void Write(std::uint8_t level, const char* format, std::int32_t value) {
        guarded<void>(N, "Write", [&](Tesmaro& h) { h.py_venv_Write(level, format, value); });
    }
    static void Write2(std::uint8_t level, const char* format, std::uint64_t a, std::uint64_t b) {
        guarded<void>(N, "Write2", [&](Tesmaro& h) { h.py_venv_Write2(level, format, a, b); });
    }
    static void Write2Char(std::uint8_t level, const char* format, const char* a, const char* b) {
        guarded<void>(N, "Write2Char", [&](Tesmaro& h) { h.py_venv_Write2Char(level, format, a, b); });
    }
    static std::int32_t Send(std::int8_t* data, std::uint32_t length, bool tcp) {
        return guarded<std::int32_t>(N, "Send", [&](Tesmaro& h) {
            return h.py_venv_Send(view(data, std::min<std::size_t>(length, MSG_RAW_DATA)), length, tcp);
        });
    }
    static std::int32_t SendEthernetPacket(std::uint32_t length, std::uint8_t* data) {
        return guarded<std::int32_t>(N, "SendEthernetPacket", [&](Tesmaro& h) {
            return h.py_venv_SendEthernetPacket(length, view(data, std::min<std::size_t>(length, MSG_RAW_DATA)));
        });
    }
    static bool ValidateCertificateChain(std::uint64_t id, void* chain, std::uint8_t count) {
        return guarded<bool>(N, "ValidateCertificateChain", [&](Tesmaro& h) {
            std::vector<ByteView> certificates;
            const auto* records = static_cast<const CertificateRecord*>(chain);
            for (std::size_t i = 0; records && i < std::min<std::size_t>(count, MAX_CHAIN); ++i)
                certificates.push_back(view(records[i].Buffer, std::min<std::size_t>(records[i].Length, CERTIFICATE)));
            return h.py_venv_ValidateCertificateChain(id, certificates);
        });
    }

    // All 42, in registration order.
    static void attach(VenvDLL& d, void* instance) {
        d.set_venv_IndStartAttenCharInd(instance, &IndStartAttenCharInd);
        d.set_venv_IndMSound(instance, &IndMSound);
        d.set_venv_IndAttenCharRsp(instance, &IndAttenCharRsp);
        d.set_venv_IndValidateReq(instance, &IndValidateReq);
        d.set_venv_IndAttenProfileInd(instance, &IndAttenProfileInd);
        d.set_venv_IndAttenCharInd(instance, &IndAttenCharInd);
        d.set_venv_IndVSSetKeyCnf(instance, &IndVSSetKeyCnf);
        d.set_venv_IndCMSetKeyCnf(instance, &IndCMSetKeyCnf);
        d.set_venv_IndSlacStarted(instance, &IndSlacStarted);
        d.set_venv_IndSlacFinished(instance, &IndSlacFinished);
        d.set_venv_IndSECCDiscovery(instance, &IndSECCDiscovery);
        d.set_venv_IndV2GSequenceError(instance, &IndV2GSequenceError);
        d.set_venv_IndSupportedAppProtocol(instance, &IndSupportedAppProtocol);
        d.set_venv_IndSessionSetup(instance, &IndSessionSetup);
        d.set_venv_IndServiceDiscovery(instance, &IndServiceDiscovery);
        d.set_venv_IndServiceDetail(instance, &IndServiceDetail);
        d.set_venv_IndServicePaymentSelection(instance, &IndServicePaymentSelection);
        d.set_venv_IndPaymentDetails(instance, &IndPaymentDetails);
        d.set_venv_IndContractAuthentication(instance, &IndContractAuthentication);
        d.set_venv_IndCertificateInstallation(instance, &IndCertificateInstallation);
        d.set_venv_IndCertificateUpdate(instance, &IndCertificateUpdate);
        d.set_venv_IndChargeParameterDiscoveryAC(instance, &IndChargeParameterDiscoveryAC);
        d.set_venv_IndChargeParameterDiscoveryDC(instance, &IndChargeParameterDiscoveryDC);
        d.set_venv_IndLineLock(instance, &IndLineLock);
        d.set_venv_IndCableCheck(instance, &IndCableCheck);
        d.set_venv_IndPreCharge(instance, &IndPreCharge);
        d.set_venv_IndPowerDeliveryAC(instance, &IndPowerDeliveryAC);
        d.set_venv_IndPowerDeliveryDC(instance, &IndPowerDeliveryDC);
        d.set_venv_IndMeteringStatus(instance, &IndMeteringStatus);
        d.set_venv_IndChargingStatus(instance, &IndChargingStatus);
        d.set_venv_IndMeteringReceipt(instance, &IndMeteringReceipt);
        d.set_venv_IndCurrentDemand(instance, &IndCurrentDemand);
        d.set_venv_IndWeldingDetection(instance, &IndWeldingDetection);
        d.set_venv_IndSessionStop(instance, &IndSessionStop);
        d.set_venv_IndStatusChange(instance, &IndStatusChange);
        d.set_venv_IndProtocolFinished(instance, &IndProtocolFinished);
        d.set_venv_Write(instance, &Write);
        d.set_venv_Write2(instance, &Write2);
        d.set_venv_Write2Char(instance, &Write2Char);
        d.set_venv_Send(instance, &Send);
        d.set_venv_SendEthernetPacket(instance, &SendEthernetPacket);
        d.set_venv_ValidateCertificateChain(instance, &ValidateCertificateChain);
    }
};

using AttachFunction = void (*)(VenvDLL&, void*);
template <std::size_t... I>
constexpr std::array<AttachFunction, sizeof...(I)> attachTable(std::index_sequence<I...>) {
    return {&Entry<static_cast<int>(I)>::attach...};
}
constexpr auto ATTACH = attachTable(std::make_index_sequence<Tesmaro::MAX_INSTANCES>{});

}  // namespace

namespace detail {

int claimEntrySlot(Tesmaro* host) {
    std::lock_guard lock(slotsMutex);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!hosts[i]) {
            hosts[i] = host;
            return static_cast<int>(i);
        }
    }
    throw std::runtime_error("no free vehicle link slot: at most " + std::to_string(Tesmaro::MAX_INSTANCES) +
                             " plugs per process");
}

void releaseEntrySlot(int slot) noexcept {
    std::lock_guard lock(slotsMutex);
    if (slot >= 0 && slot < Tesmaro::MAX_INSTANCES) hosts[static_cast<std::size_t>(slot)] = nullptr;
}

}  // namespace detail

void Tesmaro::_setupCallbacks() {
    if (slot_ < 0 || !instance) throw std::logic_error("Tesmaro: no instance to register the callbacks on");
    ATTACH[static_cast<std::size_t>(slot_)](*dll, instance);
}

std::string Tesmaro::_charArrayToString(ByteView data) {
    return _charArrayPointerToString(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string Tesmaro::_charArrayPointerToString(const char* data, std::size_t size) {
    if (!data) return {};
    const void* nul = std::memchr(data, 0, size);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : size;
    const std::string_view bytes(data, length);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto c = framework::decodeUtf8(bytes, pos);
        if (!c.valid) throw std::invalid_argument("text is not valid UTF-8");
        pos += c.length;
    }
    return std::string(bytes);
}

}  // namespace vehiclelink
