// The internet connection watch of the central-system link: opening the link, the modem's
// identity, the observer task and the debug disruption.

#include "ocpp/ocpp16/client/Rindael.hpp"

#include "ocpp/ocpp16/client/RindaelConfiguration.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/client/RindaelError.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "security/Nimbrel.hpp"

#include <algorithm>

namespace ocpp {

// The arrival of a report is the trigger; its content is not read. Only the first one, met in
// INIT, opens the link, and later ones act only while a retry is pending.
void Rindael::handleInternetConnectionStatus(const InternetConnectionStatusMsg& /*message*/) {
    const std::string state = ocpp_.ocppControllerState();
    if (state == RindaelController::INIT) {
        // Leaving INIT before the attempt means a failed opening does not count as missing
        // internet for observeInternetConnectionStatus; the retry task takes over from here.
        ocpp_.setOCPPControllerState(RindaelController::READY);
        tryOpenLink();
        return;
    }
    // An opening that failed is tried again with the next report (and by its retry task).
    if (openRetryPending_ && !linkOpened_) tryOpenLink();
}

void Rindael::tryOpenLink() {
    try {
        openLink();
        // Reached only when openLink did not throw. It says that the factory was told to connect,
        // not that a connection stands.
        linkOpened_ = true;
    } catch (const std::exception& e) {
        framework::logInfo(*logger_, "!!! OPENING THE LINK TO THE CENTRAL SYSTEM FAILED: {}",
                           e.what());
        scheduleOpenRetry();
    }
}

void Rindael::scheduleOpenRetry() {
    // One retry task at a time: a report that fails again while a task waits adds no second one.
    if (openRetryPending_) return;
    openRetryPending_ = true;
    // At least one second, so a reConnectTimeout of 0 gives 1 s, while 30 stays 30.
    const double delay = std::max(1.0, ocpp_.ocppConfiguration().reConnectTimeout());
    taskManager_.registerAnonymousTask(
        "Rindael-retryOpenLink",
        [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) return;
            // Cleared before the attempt, otherwise a new failure would find the flag set and
            // schedule nothing. A report may have opened the link meanwhile, and then the task
            // ends here.
            openRetryPending_ = false;
            if (!linkOpened_) tryOpenLink();
        },
        delay);
}

void Rindael::openLink() {
    RindaelConfiguration& config = ocpp_.ocppConfiguration();
    logger_->info("*** CONNECTING TO CS ADDRESS " + config.csAddress() + " ***");
    // The set-up is skipped once a factory exists, so a retry reuses it.
    if (!factory && main_) _setUpNetworkFactory();
    if (!factory || !networkProtocol)
        throw RindaelError("the WebSocket client factory could not be set up");
    // A ws:// link takes no TLS context: building one reads the whole trust store (time on the
    // boot road, resident memory for the process's life).
    if (!factory->isSecure()) {
        tlsManager.reset();
        if (!factory->isConnecting()) factory->connect(nullptr, config.bootTimeout());
        return;
    }
    auto manager = std::make_shared<security::Nimbrel>(
        factory->host(), config.allowLegacyTlsCiphers() ? security::Nimbrel::LegacyCiphers::Allowed
                                                        : security::Nimbrel::LegacyCiphers::Refused);
    logger_->info("    [~] SECURE CONNECTION WITH TLS over WEBSOCKET");
    if (config.useStrongTLS()) {
        std::vector<security::X509Certificate> roots = ocpp_.centralSystemRootCertificates();
        // With no installed roots the manager keeps the trust store it was constructed with.
        if (!roots.empty()) manager->setTrustStore(std::move(roots));
        logger_->info("    [~] hostname for SNI (strong TLS): " + factory->host());
        manager->setREDCRACompliantContext();
        logger_->info("    [~] Set RED/CRA compliant SSL context.");
    }
    tlsManager = manager;
    if (!factory->isConnecting())
        factory->connect(manager->getCertifiedSSLContext(), config.bootTimeout());
}

void Rindael::handleModemStatusMessage(const ModemStatusMsg& message) {
    RindaelConfiguration& config = ocpp_.ocppConfiguration();
    config.setImsi(message.imsi);
    config.setIccid(message.iccid);
}

void Rindael::observeInternetConnectionStatus() {
    // Any state other than INIT means that a status report has already been handled, so no reset
    // is requested.
    if (ocpp_.ocppControllerState() != RindaelController::INIT) return;
    logger_->info(
        "!!!!!! OCPP COULD NOT CONNECT FOR SOME TIME NOW, MAYBE INTERNAL MESSAGE MISSED -> RESET "
        "INTERNET CONNECTION");
    router_.send(ResetInternetConnectionMsg{});
}

void Rindael::disruptConnection(bool disrupt) {
    if (factory) factory->setDisrupted(disrupt);
    // The factory already has the new setting at this point, even when this throws.
    if (!networkProtocol) throw RindaelError("the central-system link has no network object");
    networkProtocol->setDisrupt(disrupt);
}

}  // namespace ocpp
