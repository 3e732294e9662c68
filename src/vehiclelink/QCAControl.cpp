/*
 * Builds the modem's link-status request, reads the link state out of received frames and supplies
 * network keys through a hook. The association flag ties the key methods together: the first start
 * draws a key, further starts keep it, and a finish of either outcome lets the next start draw
 * again. A direct call for a new key ignores that flag.
 */
#include "vehiclelink/QCAControl.hpp"

#include "framework/util/SecureRandom.hpp"

#include <openssl/sha.h>

#include <algorithm>

namespace vehiclelink {

void QCAControl::hookUpSetNMKFunc(SetNmkFunction setNmk) {
    setNmk_ = std::move(setNmk);
}

std::vector<std::uint8_t> QCAControl::buildPollingFrame(
    const std::array<std::uint8_t, 6>& hostMac) const {
    // Destination, source, then the vendor request; padded to the minimum Ethernet frame.
    constexpr std::array<std::uint8_t, 8> request{0x88, 0xE1, 0x00, 0xB8, 0xA0, 0x00, 0xB0, 0x52};
    std::vector<std::uint8_t> frame(60, 0);
    auto at = std::copy(MODEM_ADDRESS.begin(), MODEM_ADDRESS.end(), frame.begin());
    at = std::copy(hostMac.begin(), hostMac.end(), at);
    std::copy(request.begin(), request.end(), at);
    return frame;
}

void QCAControl::receiveHPAVFrame(std::span<const std::uint8_t> frame) {
    // The type is read from bytes 15 and 16, so 17 bytes are the least that can be classified;
    // shorter frames are dropped without a change of state.
    if (frame.size() < 17) return;
    const MmType type{frame[15], frame[16]};
    // VS_PL_LNK_STATUS.CNF: OUI, status, link state.
    if (type == VS_PL_LNK_STATUS_CONF && frame.size() >= 22) {
        linkUp_ = frame[21] != 0;
        ++linkStatusAnswers_;
    }
}

void QCAControl::setSLACStarted() {
    if (associationRunning_) return;
    associationRunning_ = true;
    setNewNMK();
}

void QCAControl::setSLACFinished(bool /*successful*/) {
    associationRunning_ = false;
}

void QCAControl::setNewNMK() {
    Nmk nmk = randomNmk();
    const Nid nid = deriveNid(nmk);
    if (setNmk_) setNmk_(nmk, nid);
    nmk.fill(0);
}

QCAControl::Nid QCAControl::deriveNid(const Nmk& nmk, std::uint8_t securityLevel) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(nmk.data(), nmk.size(), digest);
    // The hash above is round one, so four more make five.
    for (int round = 0; round < 4; ++round) SHA256(digest, sizeof digest, digest);
    Nid nid{};
    std::copy_n(digest, nid.size(), nid.begin());
    // Six whole bytes give 48 bits and the high nibble of the seventh gives the last four, moved
    // down to make room for the level. A digest byte of 0xC7 becomes 0x0C at level 0 and 0x1C at
    // level 1.
    nid[6] = static_cast<std::uint8_t>((nid[6] >> 4) | ((securityLevel & 0x3) << 4));
    return nid;
}

QCAControl::Nmk QCAControl::randomNmk() {
    Nmk nmk{};
    framework::secureRandomBytes(nmk, "key for the modem");
    return nmk;
}

}  // namespace vehiclelink
