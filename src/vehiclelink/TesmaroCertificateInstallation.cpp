// Certificate installation and update: the vehicle's EXI request goes unchanged through the
// router to the central-system side; its EXI answer for this plug's session goes unchanged to
// the vehicle as a V2GTP message. Without an answer nothing is sent and the vehicle times out.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/VehicleLinkMessages.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/ValueText.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

#include <limits>
#include <stdexcept>

namespace vehiclelink {

namespace {

void forward(framework::Router* router, TesmaroLogger& log, const char* label, std::uint64_t sessionId,
             Tesmaro::ByteView exiMsg, std::uint16_t dataLength, bool install) {
    const std::size_t length = std::min<std::size_t>(dataLength, exiMsg.size());
    log.info(label, "received EXI stream of length: " + std::to_string(dataLength));
    if (!router) throw std::logic_error("no router to reach the central system");
    router->send(domain::EvCertificateInstallUpdateRequestMsg{
        .sessionId = std::to_string(sessionId),
        .isInstallRequest = install,
        .exiMessage = std::vector<std::uint8_t>(exiMsg.begin(), exiMsg.begin() + static_cast<std::ptrdiff_t>(length))});
}

}  // namespace

void Tesmaro::py_venv_IndCertificateInstallation(std::uint64_t sessionId, ByteView exiMsg, std::uint16_t dataLength) {
    lastStackCallback = "IndCertificateInstallation";
    forward(_router, *_ccLogger, "CertInstall", sessionId, exiMsg, dataLength, true);
}

void Tesmaro::py_venv_IndCertificateUpdate(std::uint64_t sessionId, ByteView exiMsg, std::uint16_t dataLength) {
    lastStackCallback = "IndCertificateUpdate";
    forward(_router, *_ccLogger, "CertUpdate", sessionId, exiMsg, dataLength, false);
}

void Tesmaro::_handleCertificateInstallUpdateResponseMsg(const domain::EvCertificateInstallUpdateResponseMsg& msg) {
    if (msg.sessionId != std::to_string(stPEV.pevSessionId)) {
        _ccLogger->info("EvCertInstallUpdate", "received message for other Plug -> ignore");
        return;
    }
    if (!msg.exiMessage) {
        // No answer for the vehicle: the protocol ends as for a response that was not sent.
        _ccLogger->info("EvCertInstallUpdate", "received no EXI stream: the session ends");
        stopSession();
        return;
    }
    const std::vector<std::uint8_t>& exi = *msg.exiMessage;
    // The stack takes a 16-bit length: a longer stream is refused here rather than cut.
    bool result = false;
    if (exi.size() <= std::numeric_limits<std::uint16_t>::max()) {
        // An empty stream still needs a valid pointer: it goes out as an empty payload.
        static const std::uint8_t none = 0;
        result = dll->SendCertificateResMsg(instance, exi.empty() ? &none : exi.data(),
                                            static_cast<std::uint16_t>(exi.size()));
    }
    _ccLogger->info("EvCertInstallUpdate", "sent certificate install/update response to stack, length: " +
                                               std::to_string(exi.size()) + ", result: " + framework::boolText(result));
    // A response the stack refused never reaches the vehicle: the protocol ends.
    if (!result) stopSession();
}

}  // namespace vehiclelink
