#include "framework/messaging/MailOffice.hpp"

#include "framework/messaging/detail/PostOffice.hpp"

namespace framework {

MailOffice::MailOffice(MailOfficeOptions options)
    : post_(std::make_shared<detail::PostOffice>(std::move(options))) {}

MailOffice::~MailOffice() = default;

RecordRegistry& MailOffice::registry() const {
    return post_->registry();
}

std::vector<std::string> MailOffice::processNames() const {
    return post_->processNames();
}

bool MailOffice::brokerConnected() const {
    return post_->linkConnected();
}

bool MailOffice::allMailWritten() const {
    return post_->linkWritten();
}

}  // namespace framework
