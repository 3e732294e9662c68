/*
 * Sets up the OCPP protocol object and provides its transaction id check, its callback adapter and
 * the list of request classes allowed during boot. The constructor only binds references to the
 * connection, request handler, controller and environment. The id check and the adapter are static
 * and use no object state. The other operations go through notBuilt, which raises std::logic_error
 * with the name of the operation, so a call ends in an exception and not in a made-up result.
 */
#include "ocpp/ocpp16/OCPProtocol.hpp"

#include "framework/util/NumberParsing.hpp"
#include "ocpp/ocpp16/BootNotificationRequest.hpp"
#include "ocpp/ocpp16/DataTransferRequest.hpp"
#include "ocpp/ocpp16/StatusNotificationRequest.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ocpp {

namespace {

// Being noreturn lets functions with a result call it as their last statement without returning a
// value. The operation text is joined into the message, so it should match the name of the calling
// function.
[[noreturn]] void notBuilt(const char* operation) {
    throw std::logic_error(std::string("OCPProtocol::") + operation +
                           " comes with the protocol client");
}

}  // namespace

// Holds the addresses of the class descriptions, so membership is a pointer comparison and a
// derived class does not count as its base. Addresses of static objects are constants, so the
// array does not depend on the order in which other files initialise theirs.
const std::array<const RecordClass*, 3> OCPProtocol::REQUESTS_ALLOWED_ON_BOOT{
    &BootNotificationRequest::kClass, &StatusNotificationRequest::kClass,
    &DataTransferRequest::kClass};

// Stores references without taking ownership, so all four objects must outlive this one. Nothing
// is started or sent here.
OCPProtocol::OCPProtocol(Rindael& connection, OCPPRequestHandler& handler, OcppController& ocpp,
                         framework::Environment& environment)
    : requestHandler(handler), connection_(connection), ocpp_(ocpp), environment_(environment) {}

// Checks the value without converting it. Booleans need their own test because the JSON library
// does not count them as integers. The number 12.7 passes since it is finite, infinity and NaN do
// not, and a text depends on parseInt giving a result. Null, lists and maps end at the final
// false.
bool OCPProtocol::isValidOCPPTransactionId(const Json& transactionId) {
    if (transactionId.is_boolean() || transactionId.is_number_integer()) return true;
    if (transactionId.is_number_float()) return std::isfinite(transactionId.get<double>());
    if (transactionId.is_string())
        return framework::parseInt(transactionId.get_ref<const std::string&>()).has_value();
    return false;
}

std::any OCPProtocol::_deferWrapper(const std::any& /*firstValue*/,
                                    const std::function<void()>& f) {
    // Calling an empty std::function would throw std::bad_function_call, so a missing callback is
    // passed over and the chain goes on.
    if (f) f();
    return {};
}

// The protocol client's own operations.
void OCPProtocol::startConnecting() {
    notBuilt("startConnecting");
}
void OCPProtocol::sendRequestsOnConnectionEstablished(std::function<void()>, bool) {
    notBuilt("sendRequestsOnConnectionEstablished");
}
// This is a plain function returning an awaitable, not a coroutine, as its body has no co_await or
// co_return. The exception therefore leaves at the call itself, before anything is awaited.
boost::asio::awaitable<void> OCPProtocol::checkFirmware(std::string) {
    notBuilt("checkFirmware");
}
void OCPProtocol::setFirstBootDone(bool) {
    notBuilt("setFirstBootDone");
}
void OCPProtocol::bootOCPP(int, bool, bool) {
    notBuilt("bootOCPP");
}
void OCPProtocol::shutdownOCPP() {
    notBuilt("shutdownOCPP");
}
void OCPProtocol::statusNotificationOCPP(StatusNotificationOptions) {
    notBuilt("statusNotificationOCPP");
}
void OCPProtocol::sendHeartbeatOCPP() {
    notBuilt("sendHeartbeatOCPP");
}
void OCPProtocol::authorizeOCPP(const std::shared_ptr<domain::User>&,
                                std::optional<framework::Deferred>) {
    notBuilt("authorizeOCPP");
}
void OCPProtocol::startTransactionOCPP(const std::shared_ptr<domain::Session>&,
                                       std::optional<framework::Deferred>,
                                       std::optional<std::string>) {
    notBuilt("startTransactionOCPP");
}
void OCPProtocol::stopTransactionOCPP(const std::shared_ptr<domain::Session>&,
                                      std::optional<framework::Deferred>,
                                      std::optional<std::string>, std::optional<Json>) {
    notBuilt("stopTransactionOCPP");
}
void OCPProtocol::meterValuesOCPP(const std::shared_ptr<domain::Session>&, const Json&,
                                  const std::string&, MeterValuesOptions) {
    notBuilt("meterValuesOCPP");
}
MeterValuesRequest::MeterValueList OCPProtocol::packInternalMeterValueListForMeterValueRequest(
    const std::string&, const std::string&, const Json&, std::optional<std::string>) {
    notBuilt("packInternalMeterValueListForMeterValueRequest");
}
void OCPProtocol::_manageRetryOnOCPPErrorMessage(const OCPPRequestPtr&) {
    notBuilt("_manageRetryOnOCPPErrorMessage");
}
// The exception keeps a caller from reading a false as a decision about the retry.
bool OCPProtocol::_manageRetryNoAnswerFromBackend(const OCPPRequestPtr&) {
    notBuilt("_manageRetryNoAnswerFromBackend");
}
void OCPProtocol::sendFirmwareStatusOCPP(const std::string&, std::optional<framework::Deferred>) {
    notBuilt("sendFirmwareStatusOCPP");
}
void OCPProtocol::_sendMidDataTransferOCPP(const std::string&, const std::string&, const Json&,
                                           std::optional<framework::Deferred>, int) {
    notBuilt("_sendMidDataTransferOCPP");
}
std::string OCPProtocol::sendDataTransferOCPP(const MessagePtr&,
                                              const std::shared_ptr<domain::Session>&, bool, bool) {
    notBuilt("sendDataTransferOCPP");
}
// Raises instead of returning false, so a caller can't mistake the outcome for a request that was
// refused.
bool OCPProtocol::sendOCPPRequest(const OCPPRequestPtr&) {
    notBuilt("sendOCPPRequest");
}
void OCPProtocol::startSamplingMeterValuesOnConnector(const std::shared_ptr<domain::Session>&,
                                                      int) {
    notBuilt("startSamplingMeterValuesOnConnector");
}
void OCPProtocol::triggerSamplingMeterValuesOnConnector(const std::shared_ptr<domain::Session>&,
                                                        int) {
    notBuilt("triggerSamplingMeterValuesOnConnector");
}
void OCPProtocol::stopSamplingMeterValuesOnConnector(int) {
    notBuilt("stopSamplingMeterValuesOnConnector");
}
void OCPProtocol::updateHeartbeat(bool, bool, std::optional<int>) {
    notBuilt("updateHeartbeat");
}
bool OCPProtocol::_heartbeatIsActive() {
    notBuilt("_heartbeatIsActive");
}
void OCPProtocol::refreshOCPPRequestFromFile() {
    notBuilt("refreshOCPPRequestFromFile");
}
void OCPProtocol::retryCallingOCPPRequest(const OCPPRequestPtr&) {
    notBuilt("retryCallingOCPPRequest");
}
void OCPProtocol::callbackResendOCPPRequests(const OCPPRequestPtr&, const MessagePtr&) {
    notBuilt("callbackResendOCPPRequests");
}

}  // namespace ocpp
