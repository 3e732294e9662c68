/*
 * Starts a controller on the recording charge point controller and feeds it requests without a
 * link: payloads become messages, the controller's handler table answers them, and answers turn
 * back into Json. startRecording must run before a request, since dispatch reads the controller's
 * table.
 */
#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "ocpp/ocpp16/model/Error.hpp"

namespace ocpp::testing {

RequestsFixture::RequestsFixture() = default;

void RequestsFixture::startRecording() {
    if (!controller) build();
    rec.plugs = cpc.plugs;
    controller->ambrelReady(rec, rec.plugs);
    // The old protocol goes before the connection it may still use is replaced.
    controller->ocpProtocol.reset();
    controller->connection_ = std::make_unique<ForwardingConnection>(link);
    controller->ocpProtocol = std::make_unique<OCPProtocol>(
        *controller->connection_, *controller->requestHandler, *controller, env);
    // This plain pointer would otherwise still name the protocol destroyed above.
    controller->ocppCSConnection->ocpProtocol = controller->ocpProtocol.get();
    controller->requestHandler->startRequestHandling();
    controller->ocpProtocol->setFirstBootDone(true);
    loop.runReady();
}

framework::Deferred RequestsFixture::dispatch(const std::string& action, const Json& payload) {
    MessagePtr request(buildJsonMessage(payload, action + "Request"));
    // Handlers are keyed by the address of the record class, so "SendLocalList" finds its entry
    // through the SendLocalListRequest message.
    const auto it = controller->actionHandlers.find(&request->recordClass());
    if (it == controller->actionHandlers.end()) throw std::runtime_error("no entry for " + action);
    return it->second(request);
}

MessagePtr RequestsFixture::call(const std::string& action, const Json& payload) {
    framework::Deferred d = dispatch(action, payload);
    MessagePtr answer;
    d.addCallback([&answer](std::any v) {
        answer = std::any_cast<MessagePtr>(v);
        return v;
    });
    return answer;
}

Json RequestsFixture::answerPayload(const std::string& action, const Json& payload) {
    const MessagePtr answer = call(action, payload);
    // Without an immediate answer the result is a null Json, which equals no expected object.
    if (!answer) return Json();
    if (dynamic_cast<const Error*>(answer.get()) != nullptr)
        return Json{{"ErrorCode", std::string(answer->field("ErrorCode").text())}};
    return answer->toPayload();
}

}  // namespace ocpp::testing
