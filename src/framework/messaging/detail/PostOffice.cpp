/*
 * Passes records between the routers of one process and, over a single MailLink, to and from the
 * broker. The router list is immutable once published: attach() and detach() replace it under
 * mutex_, while senders take the current pointer under the lock and deliver after releasing it.
 * The link runs on the loop of one attached router, its owner, and moves to another router when
 * the owner leaves.
 */
#include "framework/messaging/detail/PostOffice.hpp"

#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/detail/Inbox.hpp"
#include "framework/messaging/detail/MailLink.hpp"
#include "framework/messaging/detail/MessagingLog.hpp"

#include <stdexcept>

namespace framework::detail {

// options_ is declared before registry_ and brokerConfigured_, which read it here after the
// parameter has been moved from; the declaration order must stay so.
PostOffice::PostOffice(MailOfficeOptions options)
    : options_(std::move(options)),
      registry_(options_.registry ? options_.registry : &RecordRegistry::global()),
      brokerConfigured_(options_.brokerSocket.has_value()),
      routers_(std::make_shared<const Entries>()) {
    if (options_.brokerSocket && options_.brokerSocket->empty())
        throw std::invalid_argument("MailOffice: empty broker socket path");
    if (options_.connectAttempts < 1)
        throw std::invalid_argument("MailOffice: connectAttempts must be at least 1");
}

// Routers close the link when they leave; the last one leaves before the office goes.
PostOffice::~PostOffice() = default;

void PostOffice::attach(const std::shared_ptr<Inbox>& inbox, const std::string& processName) {
    std::shared_ptr<MailLink> starting;
    {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<Entries>(*routers_);
        next->push_back(Entry{inbox, processName});
        routers_ = std::move(next);
        routerCount_ = routers_->size();
        // The first router to attach becomes the link's owner; later ones find linkOwner_ set and
        // share its link.
        if (brokerConfigured_ && !linkOwner_) starting = makeLink(routers_->back());
    }
    // Started after the lock is released, because the link calls back into deliverFromWire(),
    // which takes the same non-recursive mutex.
    if (starting) starting->start();
}

void PostOffice::detach(const Inbox* inbox) {
    std::shared_ptr<MailLink> closing;
    std::shared_ptr<MailLink> starting;
    {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<Entries>();
        for (const auto& e : *routers_)
            if (e.inbox.get() != inbox) next->push_back(e);
        routers_ = std::move(next);
        routerCount_ = routers_->size();
        if (linkOwner_ == inbox) {
            // The link runs on the leaving router's loop, which may end with it: close it and
            // open a new one on the loop of a router that stays.
            closing = link_.lock();
            link_.reset();
            linkOwner_ = nullptr;
            // With routers A, B and C attached and A the owner, A's leaving puts the new link on
            // B's loop. If nobody stays, no link is opened.
            if (!routers_->empty()) starting = makeLink(routers_->front());
        }
    }
    if (closing) closing->close();
    if (starting) starting->start();
}

// The caller must hold mutex_ and keep the returned pointer until start() has run: link_ is weak,
// so nothing else keeps the link alive before then.
std::shared_ptr<MailLink> PostOffice::makeLink(const Entry& owner) {
    auto link =
        std::make_shared<MailLink>(owner.inbox->loop(), weak_from_this(), options_, *registry_);
    link_ = link;
    linkOwner_ = owner.inbox.get();
    return link;
}

void PostOffice::distribute(const Inbox& from, const std::string& fromName, const RecordType& type,
                            const void* record) {
    std::shared_ptr<const Entries> routers;
    std::shared_ptr<MailLink> link;
    {
        std::lock_guard lock(mutex_);
        routers = routers_;
        if (brokerConfigured_) link = link_.lock();
    }
    // With three routers, a send from one makes two copies here. The sender is skipped because its
    // own handlers are not served from this method.
    for (const auto& e : *routers)
        if (e.inbox.get() != &from) e.inbox->put(Mail{&type, type.copy(record)});
    if (!brokerConfigured_) return;
    if (link) {
        // exchange() lets one caller alone log the loss, even when several threads send at once.
        link->send(type, record, fromName);
    } else if (!dropLogged_.exchange(true)) {
        messagingLog().error(
            "Mail office of process %s: no link to the mail broker at %s; mail to other "
            "processes is dropped (first: %s)",
            fromName, *options_.brokerSocket, type.name);
    }
}

void PostOffice::deliverFromWire(const RecordType& type, std::shared_ptr<void> record) {
    std::shared_ptr<const Entries> routers;
    {
        std::lock_guard lock(mutex_);
        routers = routers_;
    }
    if (routers->empty()) return;
    for (std::size_t i = 1; i < routers->size(); ++i)
        (*routers)[i].inbox->put(Mail{&type, type.copy(record.get())});
    // Has to follow the loop, since the move empties the pointer the copies are made from. Three
    // routers thus cost two copies, and the first receives the rebuilt record itself.
    routers->front().inbox->put(Mail{&type, std::move(record)});
}

std::vector<std::string> PostOffice::processNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : *routers_) names.push_back(e.name);
    return names;
}

// False when there is no link. The pointer taken under the lock keeps the link alive for the
// checks after it, which read atomics and so work from any thread.
bool PostOffice::linkWritten() const {
    std::shared_ptr<MailLink> link;
    {
        std::lock_guard lock(mutex_);
        link = link_.lock();
    }
    return link && link->connected() && link->allWritten();
}

bool PostOffice::linkConnected() const {
    std::shared_ptr<MailLink> link;
    {
        std::lock_guard lock(mutex_);
        link = link_.lock();
    }
    return link && link->connected();
}

}  // namespace framework::detail
