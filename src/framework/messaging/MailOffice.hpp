#pragma once
// The device's post office as one process sees it. Routers register at it under their process
// name; a record sent by one router reaches every other router of the office as a typed copy
// (no serialization), and, when the office is linked to the device's mail broker, every router
// of the other OS processes as a {type name, field map} frame (see MailFrame.hpp and
// MailBroker.hpp).
//
// In-process (tests, several process roots in one OS process, each possibly on its own Loop):
//     framework::MailOffice office;
//     controlRouter.registerMailOffice(office, "CONTROL");
//     auxiliaryRouter.registerMailOffice(office, "AUXILIARY");
//
// Across OS processes: the launcher creates the office with the broker's socket path before it
// forks; the office holds no file descriptor until a router registers, so every forked child
// gets a clean copy and opens its own connection, on the loop of the first router registered
// there. The connection is retried (connectAttempts, retryInterval, on the loop's timers) while
// the broker is not up yet, and again after it was lost; mail sent meanwhile waits, up to
// maxQueuedBytes.
//     framework::MailOffice office({.brokerSocket = framework::MailBroker::socketPathIn(runDir)});
//
// The office must outlive nothing: routers keep its shared state alive. Thread-safe.

#include "framework/messaging/MailFrame.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {

class RecordRegistry;
class Router;
namespace detail {
class PostOffice;
}

struct MailOfficeOptions {
    // Unix socket of the device's mail broker; absent: only routers of this office exchange mail.
    std::optional<std::string> brokerSocket = std::nullopt;
    // Types that may be rebuilt from frames; null: RecordRegistry::global().
    RecordRegistry* registry = nullptr;
    // Connection attempts before the link gives up, and the pause between two attempts (seconds).
    int connectAttempts = 100;
    double retryInterval = 0.1;
    std::size_t maxFrameSize = kMaxMailFrameSize;
    std::size_t maxQueuedBytes = kMaxQueuedMailBytes;
    // Mail of a type the registry lacks is refused; false: without the error line (a peer that
    // takes a few types only, such as charger-ctl).
    bool reportUnknownTypes = true;
};

class MailOffice {
  public:
    explicit MailOffice(MailOfficeOptions options = {});
    ~MailOffice();
    MailOffice(const MailOffice&) = delete;
    MailOffice& operator=(const MailOffice&) = delete;

    RecordRegistry& registry() const;
    // Process names of the routers registered here, in registration order.
    std::vector<std::string> processNames() const;
    // True while the link to the broker is up.
    bool brokerConnected() const;
    // True once the link to the broker is up and every frame sent through it has been written to
    // the broker (a short-lived peer waits for this before it exits).
    bool allMailWritten() const;

  private:
    friend class Router;
    std::shared_ptr<detail::PostOffice> post_;
};

}  // namespace framework
