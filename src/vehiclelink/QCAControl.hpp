#pragma once
// The plug's power-line modem controller (a QCA7000 family modem): builds the link-status
// request the host sends every few seconds, digests every HomePlug frame the host receives
// (the link state from VS_PL_LNK_STATUS.CNF), and hands the stack a fresh network membership
// key (NMK, from the OS random source) with its network id (NID, derived as HomePlug AV does)
// when a SLAC association starts and when the modem refused a key. Keys are never logged.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vehiclelink {

class QCAControl {
public:
    using Nmk = std::array<std::uint8_t, 16>;
    using Nid = std::array<std::uint8_t, 7>;
    using SetNmkFunction = std::function<void(const Nmk&, const Nid&)>;
    using MmType = std::array<std::uint8_t, 2>;  // bytes 15 and 16 of a frame, as received

    static constexpr MmType HOST_ACTION_IND{0x62, 0xA0};
    static constexpr MmType VS_SET_KEY_CONF{0x51, 0xA0};
    static constexpr MmType CM_SET_KEY_CONF{0x09, 0x60};
    static constexpr MmType VS_PL_LNK_STATUS_CONF{0xB9, 0xA0};
    // The modem's local management address.
    static constexpr std::array<std::uint8_t, 6> MODEM_ADDRESS{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};

    QCAControl() = default;
    virtual ~QCAControl() = default;
    QCAControl(const QCAControl&) = delete;
    QCAControl& operator=(const QCAControl&) = delete;

    // The operation that programs a key; an empty one withdraws it.
    virtual void hookUpSetNMKFunc(SetNmkFunction setNmk);
    // A VS_PL_LNK_STATUS.REQ from `hostMac` to the modem, padded to the Ethernet minimum.
    virtual std::vector<std::uint8_t> buildPollingFrame(const std::array<std::uint8_t, 6>& hostMac) const;
    virtual void receiveHPAVFrame(std::span<const std::uint8_t> frame);
    // A SLAC association started: a new key for it unless one is already in use for the
    // running association.
    virtual void setSLACStarted();
    virtual void setSLACFinished(bool successful);
    // Draws a new key and hands it to the hook.
    virtual void setNewNMK();

    // The modem's link state from its latest answer; none before the first.
    std::optional<bool> linkUp() const { return linkUp_; }
    int linkStatusAnswers() const { return linkStatusAnswers_; }

    // The HomePlug AV NID of a key: PBKDF1 (SHA-256, 5 rounds, no salt) of the NMK, the leftmost
    // 52 bits, and the security level (0, simple connect) in bits 4 and 5 of the last byte.
    static Nid deriveNid(const Nmk& nmk, std::uint8_t securityLevel = 0);
    // 16 bytes from the OS random source; throws std::system_error when it fails.
    static Nmk randomNmk();

private:
    SetNmkFunction setNmk_;
    std::optional<bool> linkUp_;
    int linkStatusAnswers_ = 0;
    bool associationRunning_ = false;
};

}  // namespace vehiclelink
