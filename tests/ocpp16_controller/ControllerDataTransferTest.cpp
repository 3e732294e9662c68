// The data-transfer senders and the payment data transfers on the model's payment records.

#include "tests/ocpp16_controller/ControllerFixture.hpp"

#include "domain/PaymentDataTransferRequest.hpp"

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// Sends data transfers and status notifications through a real controller and checks what they
// leave behind. Most tests stop the request handler right after start, so that requests stay in
// its queue, where kind, payload and hold state can be read. One test builds the payment messages
// directly as well, and the last one lets the queue run against the fake link and answers from
// there. Settings that the controller needs from the outset go in before build() or start().
class DataTransfer : public ControllerFixture {
  protected:
    DataTransfer() {
        set("OCPP/ConnectionParameters/VendorId", "com.zarvel");
        addPlug("Plug1", 1);
    }
    // Gives a fresh list at each call, so it has to be called again after a send. The pointers
    // lead to the queued requests themselves: one kept from an earlier call shows later changes to
    // its request.
    std::vector<OCPPRequestPtr> queued() { return controller->requestHandler->getRequests(); }
};

TEST_F(DataTransfer, VendorIdFilledOnlyWhenNone) {
    start();
    // With the handler running, a request could leave the queue before the checks look at it.
    controller->requestHandler->stopRequestHandling();
    auto none = std::make_shared<DataTransferRequest>();
    // A null vendor id counts as none and gets the configured one; an empty text counts as a value
    // and stays. The sender fills in the caller's own message, which is why it can be read back
    // here.
    none->vendorId() = Json();
    auto empty = std::make_shared<DataTransferRequest>();
    empty->vendorId() = "";
    const std::string uuid = controller->sendDataTransferRequest(none, nullptr, false);
    controller->sendDataTransferRequest(empty, nullptr, false);
    EXPECT_EQ(none->vendorId().json(), "com.zarvel");
    EXPECT_EQ(empty->vendorId().json(), "");
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(queued()[0]->uuidRequest, uuid);
}

TEST_F(DataTransfer, CloudTerminalMessagesOnlyWhenSwitchedOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        set("OCPP/DTMs/SendCloudEMVTotalCosts", on);
        set("OCPP/DTMs/SendCloudEMVTermInteraction", on);
        build();
        start();
        controller->requestHandler->stopRequestHandling();
        // The lines logged by the pass with the switches off would otherwise still be found in the
        // second pass, which expects them to be absent.
        lines->lines.clear();
        controller->sendCloudEMVTotalCosts(MessagePtr(std::make_shared<TotalCostsRequest>()),
                                           nullptr, false);
        controller->sendCloudEMVTermInteraction(
            MessagePtr(std::make_shared<DataTransferRequest>()), nullptr, false);
        EXPECT_EQ(queued().size(), on ? 2u : 0u);
        EXPECT_EQ(lines->contains("Tried to send cloudEMVTotalCosts but config is disabled. "
                                  "Please activate the config key: OCPP/DTMs/SendCloudEMVTotalCosts"),
                  !on);
        EXPECT_EQ(lines->contains("Tried to send cloudEMVTermInteraction but config is disabled."),
                  !on);
    }
}

TEST_F(DataTransfer, MeterInitialisationAsBootHook) {
    start();
    controller->requestHandler->stopRequestHandling();
    controller->sendMIDInitMessage(R"({"meters": []})");
    EXPECT_TRUE(queued().empty());  // before the boot: only the hook
    ASSERT_EQ(controller->ocpProtocol->bootHooks.size(), 1u);
    // The state is set by hand, with no boot answer. The change does not run the stored hook:
    // after the next send the queue holds one request, the new one.
    controller->setOCPPControllerState(OcppController::READY);
    controller->setOCPPControllerState(OcppController::CS_AVAILABLE);
    controller->sendMIDInitMessage("second");
    ASSERT_EQ(queued().size(), 1u);  // accepted boot: at once
    // The list is a temporary, but the reference stays good because the handler's queue keeps the
    // request.
    const Node& m = *queued()[0]->reqMsg;
    EXPECT_EQ(m.field("vendorId").json(), "generalConfiguration");
    EXPECT_EQ(m.field("messageId").json(), "setMeterConfiguration");
    EXPECT_EQ(m.field("data").json(), "second");
    EXPECT_EQ(queued()[0]->priority, 2);
    // The second message was queued at once and stored as a hook too, so that a later boot repeats
    // it: 1 request already queued plus 2 from the hooks makes 3. Running the hooks adds no new
    // ones.
    for (auto& hook : controller->ocpProtocol->bootHooks) hook();
    EXPECT_EQ(queued().size(), 3u);

    set("OCPP/ConfigurationParameters/OmitDataTransfer", true);
    // The switch is looked up at the call, so it works without a rebuild. It suppresses both ways
    // out, the queue and the hook.
    controller->sendMIDInitMessage("third");
    EXPECT_EQ(controller->ocpProtocol->bootHooks.size(), 2u);
    EXPECT_EQ(queued().size(), 3u);
}

TEST_F(DataTransfer, PaymentRecordsCarryTheTransactionIdInData) {
    set("OCPP/DTMs/LocalEMVSettlementRequest", Json{{"currency", "EUR"}, {"TotalPrice", 0}});
    build();
    start();
    controller->requestHandler->stopRequestHandling();
    auto session = std::make_shared<domain::Session>();
    session->sessionId = "S1";
    session->plug = "Plug1";
    // The data text is merged from three sources: the configured defaults, the fields of this
    // record and its free data. Here currency EUR comes from the defaults, 12.5 replaces the
    // default price 0, and the receipt is added.
    domain::PaymentDataTransferRequest settlement{
        .type = domain::PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST,
        .sessionId = "S1",
        .ConnectorId = 1,
        .TotalPrice = 12.5,
        .data = Json{{"receipt", "R1"}}};
    const auto uuid = controller->sendDataTransferRequest(settlement, session, true);
    ASSERT_TRUE(uuid);
    ASSERT_EQ(queued().size(), 1u);
    const OCPPRequestPtr request = queued()[0];
    EXPECT_EQ(request->reqMsg->className(), "LocalEMVSettlementRequest");
    EXPECT_FALSE(request->dispatch);  // held until the transaction id is known
    // The StartTransaction answer fills in the id; the payload writes it into data.
    ASSERT_TRUE(controller->requestHandler->updateTransactionIdOnOCPPRequestsMessages(
        "S1", Json(4711), [](const OCPPRequestPtr&) { return false; }));
    // The payload is rendered from the current state of the message, so the request fetched before
    // the update now carries the id.
    const Json payload = request->reqMsg->toPayload();
    EXPECT_EQ(payload.at("vendorId"), "com.zarvel");
    EXPECT_EQ(payload.at("messageId"), "LocalEMVSettlementRequest");
    // The data field is JSON written as text inside the payload and needs a second parse. The
    // number 4711 arrives in it as the text "4711".
    const Json data = Json::parse(payload.at("data").get<std::string>());
    EXPECT_EQ(data.at("transactionId"), "4711");
    EXPECT_EQ(data.at("sessionId"), "S1");
    EXPECT_EQ(data.at("currency"), "EUR");
    EXPECT_EQ(data.at("TotalPrice"), 12.5);  // the terminal's value over the default
    EXPECT_EQ(data.at("receipt"), "R1");
    // The wire text is the same payload.
    EXPECT_EQ(Json::parse(request->reqMsg->payloadText()), payload);

    const auto pending =
        controller->pendingRequestExists(*uuid, "LocalEMVSettlementRequest");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->transactionId, "4711");
    EXPECT_EQ(pending->ConnectorId, 1);
    EXPECT_EQ(pending->sessionId, "S1");
    EXPECT_FALSE(controller->pendingRequestExists(*uuid, "TotalCostsRequest"));
    // Id and kind must both match. The refused removal leaves the request in place, or the next
    // call would find nothing to remove.
    EXPECT_FALSE(controller->removeRequest(*uuid, "TotalCostsRequest"));
    EXPECT_TRUE(controller->removeRequest(*uuid, "LocalEMVSettlementRequest"));
}

// A held-back payment transfer let go without its transaction id: it gets the dispatcher once,
// and only the request of that id and kind does.
TEST_F(DataTransfer, AHeldBackTransferIsLetGoOnce) {
    build();
    start();
    controller->requestHandler->stopRequestHandling();
    auto session = std::make_shared<domain::Session>();
    session->sessionId = "S1";
    const auto uuid = controller->sendDataTransferRequest(
        {.type = domain::PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}, session, true);
    ASSERT_TRUE(uuid);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_FALSE(queued()[0]->dispatch);
    // Each of these two calls gets one half of the key right, the id or the kind, and must leave
    // the request held.
    EXPECT_FALSE(controller->dispatchHeldRequest(*uuid, "LocalEMVSettlementRequest"));
    EXPECT_FALSE(controller->dispatchHeldRequest("other", "LocalEMVPreAuthorizationRequest"));
    EXPECT_FALSE(queued()[0]->dispatch);
    EXPECT_TRUE(controller->dispatchHeldRequest(*uuid, "LocalEMVPreAuthorizationRequest"));
    EXPECT_TRUE(queued()[0]->dispatch);
    // The request is still queued under the same id and kind, but it already has its dispatcher,
    // so a repeated release reports false and adds nothing.
    EXPECT_FALSE(controller->dispatchHeldRequest(*uuid, "LocalEMVPreAuthorizationRequest"));
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(DataTransfer, PaymentKinds) {
    start();
    controller->requestHandler->stopRequestHandling();
    struct Case {
        std::string type;
        const char* record;
    };
    const Case cases[] = {
        {domain::PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST,
         "LocalEMVPreAuthorizationRequest"},
        {domain::PaymentDataTransferRequest::CLOUD_EMV_TOTAL_COSTS, "TotalCostsRequest"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Without a session the transaction id is taken from the record.
        const MessagePtr m = controller->buildPaymentDataTransfer(
            {.type = c.type, .vendorId = "v", .transactionId = "12"}, nullptr);
        EXPECT_EQ(m->className(), c.record);
        const Json data = Json::parse(m->toPayload().at("data").get<std::string>());
        EXPECT_EQ(data.at("transactionId"), "12");
        // The session's transaction id is written as text too, "None" before there is one.
        auto session = std::make_shared<domain::Session>();
        session->sessionId = "S7";
        // Builds the message anew at each call, so the id set on the session further down shows in
        // the next result.
        const auto withSession = [&] {
            return Json::parse(controller->buildPaymentDataTransfer({.type = c.type}, session)
                                   ->toPayload()
                                   .at("data")
                                   .get<std::string>());
        };
        EXPECT_EQ(withSession().at("transactionId"), "None");
        EXPECT_EQ(withSession().at("sessionId"), "S7");
        session->transactionId = 42;
        EXPECT_EQ(withSession().at("transactionId"), "42");
        // Neither record sets a price, so it is the kind that decides whether the key is present.
        EXPECT_EQ(data.contains("TotalPrice"), c.type != domain::PaymentDataTransferRequest::
                                                            LOCAL_EMV_PRE_AUTHORIZATION_REQUEST);
    }
    // An unknown kind throws instead of giving a null message, so a caller has no result to test.
    EXPECT_THROW(controller->buildPaymentDataTransfer({.type = "Other"}, nullptr),
                 std::invalid_argument);
}

// The handler stays running here, because the answer to a sent request is what matters.
TEST_F(DataTransfer, FirmwareAndDiagnosticsStatus) {
    start();
    running();
    controller->sendFirmwareStatus("Installed");
    run(6.0);  // one pass of the queue
    EXPECT_EQ(controller->firmwareUpdateStatus, "Installed");
    EXPECT_TRUE(lines->contains("*** send Firmware Status Installed ***"));
    auto open = link.open("FirmwareStatusNotification");
    ASSERT_EQ(open.size(), 1u);
    // The refusal is logged once the loop has run on, hence the second run before the check.
    FakeConnection::callError(*open.front());
    run(6.0);
    EXPECT_TRUE(lines->contains("!!! Firmware Status not acknowledged by backend !!!"));

    // An empty status is sent as "Uploading". No time is advanced before the check: this
    // notification reaches the link within the call, without waiting for a pass of the queue.
    controller->sendDiagnosticsStatus("");
    ASSERT_EQ(link.count("DiagnosticsStatusNotification"), 1u);
    EXPECT_EQ(link.last().message->field("status").json(), "Uploading");
}

}  // namespace
