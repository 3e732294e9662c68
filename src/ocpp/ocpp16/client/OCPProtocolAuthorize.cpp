// OCPProtocol: Authorize, sent at once past the queue's order or answered locally.

#include "domain/User.hpp"
#include "ocpp/ocpp16/model/AuthorizeRequest.hpp"
#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"

namespace ocpp {

namespace {

std::string textOf(const Value& value) { return value.isText() ? std::string(value.text()) : std::string(); }

}  // namespace

void OCPProtocol::authorizeOCPP(const UserPtr& userToAuth, std::optional<framework::Deferred> d) {
    auto request = std::make_shared<AuthorizeRequest>();
    request->idTag() = userToAuth->backendIdTag;
    framework::Deferred own;
    own.addCallback([userToAuth, d](std::any value) mutable -> std::any {
        // callbackAuthorizeOCPP
        const auto* req = std::any_cast<OCPPRequestPtr>(&value);
        const auto* answer = req != nullptr && *req
                                 ? dynamic_cast<const AuthorizeResponse*>((*req)->respMsg.get())
                                 : nullptr;
        if (answer != nullptr) {
            const auto& info = answer->idTagInfo();
            userToAuth->status = textOf(info.field("status"));
            userToAuth->expiryDate = textOf(info.field("expiryDate"));
            userToAuth->parentIdTag = textOf(info.field("parentIdTag"));
            userToAuth->bIsLocalAuthorized = false;
        } else {
            userToAuth->bIsLocalAuthorized = true;
        }
        fire(d, userToAuth);
        return std::string(OCPPRequestHandler::COMPLETE);
    });
    if (bFirstBootDone_) {
        auto [queued, handedOver] =
            requestHandler_.newRequest(request, own, {.dispatcher = dispatcher(), .noQueue = true});
        // Held back only because the central system's request is being answered: the user is
        // not judged offline, the Authorize goes out once that answer is out.
        if (!handedOver && !queued->bHeldForCentralSystemRequest) own.callback(queued);
        return;
    }
    own.callback(true);
}

}  // namespace ocpp
