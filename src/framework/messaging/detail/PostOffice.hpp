#pragma once
// The shared state behind a MailOffice: the routers registered there and the link to the
// device's mail broker. Routers hold it, so it lives as long as the last of them.

#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordType.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framework::detail {

class Inbox;
class MailLink;

class PostOffice : public std::enable_shared_from_this<PostOffice> {
  public:
    explicit PostOffice(MailOfficeOptions options);
    ~PostOffice();

    RecordRegistry& registry() const { return *registry_; }
    const MailOfficeOptions& options() const { return options_; }

    // Called by a router on its loop's thread.
    void attach(const std::shared_ptr<Inbox>& inbox, const std::string& processName);
    void detach(const Inbox* inbox);

    // True when mail from one router has anywhere to go besides that router.
    bool hasPeers() const { return brokerConfigured_ || routerCount_.load() > 1; }
    // Hands a copy of `record` to every other router and, when linked, to the broker.
    void distribute(const Inbox& from, const std::string& fromName, const RecordType& type,
                    const void* record);
    // A record rebuilt from a frame: to every router of this office, one copy each.
    void deliverFromWire(const RecordType& type, std::shared_ptr<void> record);

    std::vector<std::string> processNames() const;
    bool linkConnected() const;
    // The link is up and has written every frame sent through it.
    bool linkWritten() const;

  private:
    struct Entry {
        std::shared_ptr<Inbox> inbox;
        std::string name;
    };
    using Entries = std::vector<Entry>;

    std::shared_ptr<MailLink> makeLink(const Entry& owner);

    MailOfficeOptions options_;
    RecordRegistry* registry_;
    const bool brokerConfigured_;
    std::atomic<std::size_t> routerCount_{0};
    mutable std::mutex mutex_;
    // Copied on write: senders take the current list without holding the lock while copying.
    std::shared_ptr<const Entries> routers_;
    // The link lives with the work pending on its loop; the office only points at it.
    std::weak_ptr<MailLink> link_;
    const Inbox* linkOwner_ = nullptr;
    std::atomic<bool> dropLogged_{false};
};

}  // namespace framework::detail
