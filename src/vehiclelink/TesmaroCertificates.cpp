// Certificate reloads of the plug's TLS server: the first trigger starts the server with the
// pass phrase, later ones reload its files; then the certificate manager is fetched. The pass
// phrase is passed on and never kept or logged.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/VehicleLinkMessages.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "security/ContractCertificates.hpp"

#include <openssl/crypto.h>

namespace vehiclelink {

namespace {

// Shared between the waiting reload and the fetch task. Both hold it by shared_ptr, so a fetch
// that ends after the wait has given up still writes into live memory.
struct ManagerFetch {
    explicit ManagerFetch(framework::Loop& loop) : done(loop) {}
    framework::AsyncEvent done;
    std::shared_ptr<security::ChargeCertificateManager> manager;
};

// The manager is stored before done is set, so a waiter woken by the event finds the field filled.
// If the fetch throws, done stays unset and the waiter runs into its timeout.
boost::asio::awaitable<void> fetchManager(HalvekTCPServer* server, std::shared_ptr<ManagerFetch> fetch) {
    auto get = server->getCertificateManager();
    fetch->manager = co_await std::move(get);
    fetch->done.set();
}

}  // namespace

void Tesmaro::_handleTriggerPnCCertificatesReloadMsg(const domain::TriggerPnCCertificatesReloadMsg& msg) {
    auto body = _triggerCertificatesReload(msg.seccPrivateKeyPassphrase);
    _taskPnCCertificatesReload = framework::Task::create(*loop_, std::move(body), "TriggerPnCCertificatesReload");
    _taskPnCCertificatesReload->addDoneCallback([](framework::Task& task) { framework::handleTaskResultShouldStop(task); });
}

boost::asio::awaitable<void> Tesmaro::_triggerCertificatesReload(std::string seccPrivateKeyPassphrase) {
    // A local copy of the flag outlives the plug object. After each co_await it is checked before
    // any member is touched, because the plug may have gone while this coroutine was suspended.
    auto alive = alive_;
    if (_taskTLSServer && !_taskTLSServer->done()) {
        auto reload = _halvekTLSServer->reloadCertificates(seccPrivateKeyPassphrase);
        // Wiped before the co_await, so this copy of the pass phrase does not stay in the
        // coroutine frame while the reload is pending.
        OPENSSL_cleanse(seccPrivateKeyPassphrase.data(), seccPrivateKeyPassphrase.size());
        const std::optional<std::string> error = co_await std::move(reload);
        if (!*alive) co_return;
        // A failed reload makes _tlsServerIsReady return false although the server task still
        // runs; a later successful reload clears the flag.
        _errorOnLastSeccCertReload = error.has_value();
        _ccLogger->info("TLSServer", error ? "ERROR: while reloading certificates: " + *error
                                           : std::string("successfully reloaded root certificates and SECC chain"));
    } else {
        auto body = _halvekTLSServer->startServer(seccPrivateKeyPassphrase);
        OPENSSL_cleanse(seccPrivateKeyPassphrase.data(), seccPrivateKeyPassphrase.size());
        _taskTLSServer = framework::Task::create(*loop_, std::move(body), "Halvek-TLS-" + interface);
        _taskTLSServer->addDoneCallback([](framework::Task& task) { framework::handleTaskResultShouldStop(task); });
        // Let the server load its files before asking for its manager.
        co_await loop_->sleep(0);
        if (!*alive) co_return;
    }
    auto fetch = std::make_shared<ManagerFetch>(*loop_);
    auto body = fetchManager(_halvekTLSServer.get(), fetch);
    auto task = framework::Task::create(*loop_, std::move(body), "TLSServer-CertificateManager");
    const bool arrived = co_await fetch->done.wait(CERTIFICATE_MANAGER_TIMEOUT);
    if (!*alive) co_return;
    if (arrived) {
        // Only a fetch that arrived replaces the manager. After a timeout the one from an earlier
        // fetch stays, and the message below is logged only when there is none at all.
        _certificateManager = fetch->manager;
    } else {
        task->cancel();
    }
    if (!_certificateManager)
        _ccLogger->info("TLSServer", std::string("can't get certificate manager of server secure context") +
                                         (arrived ? "" : " (timeout)"));
}

// A server task that has ended counts as not ready, just like one that was never started.
bool Tesmaro::_tlsServerIsReady() const {
    if (!_enableTLS) return false;
    return _taskTLSServer && !_taskTLSServer->done() && !_errorOnLastSeccCertReload;
}

}  // namespace vehiclelink
