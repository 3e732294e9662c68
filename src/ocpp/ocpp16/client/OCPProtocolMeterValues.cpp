// OCPProtocol: MeterValues requests (periodic and triggered samples) and the per-connector
// sampling task that paces them.

#include "domain/Session.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/model/CompactList.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MeterValuesResponse.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>

namespace ocpp {

namespace {

using MeterValueList = MeterValuesRequest::MeterValueList;
using SampledValue = MeterValueList::SampledValue;
using Slot = CompactList::Builder::Slot;

// The text of a reading as the central system gets it (texts unchanged, numbers in decimal) when
// it is no number of a meter's (those are written where the slot's text is kept), as the slot of
// a record appended to a compact list: a text read in place (no checked access, which is a
// call), any other value made in `made`.
Slot readingText(const Json& value, Value& made) {
    if (const auto* text = value.get_ptr<const std::string*>()) return {.text = *text};
    made = Value(framework::valueText(value));
    return {.value = &made};
}

// A reading's measurand, unit and value, found in one pass over its fields.
struct ReadingFields {
    const Json* value = nullptr;
    const Json* measurand = nullptr;
    const Json* unit = nullptr;

    explicit ReadingFields(const Json& reading) {
        if (const auto* entries = reading.get_ptr<const Json::object_t*>()) {
            // The object's own entries, without the checks of a Json iterator on each step.
            for (const auto& [name, field] : *entries) {
                const std::string_view key = name;
                if (key == "value") {
                    value = &field;
                } else if (key == "measurand") {
                    measurand = &field;
                } else if (key == "unit") {
                    unit = &field;
                }
            }
        }
        // A missing field fails as a lookup of it does.
        if (value == nullptr) value = &reading.at("value");
        if (measurand == nullptr) measurand = &reading.at("measurand");
        if (unit == nullptr) unit = &reading.at("unit");
    }
};

// A field of a reading, as the slot of a record appended to a compact list: a text without a
// copy of the reading's own (the block keeps a measurand or unit of the vocabulary by its place
// there); any other value made in `made`.
Slot readingField(const Json& field, Value& made) {
    if (const auto* own = field.get_ptr<const std::string*>()) return {.text = *own};
    made = Value(field);
    return {.value = &made};
}

// The slot of each field of a sampled value: its row in the class's table (the class has no
// init base and no lazy slot).
constexpr std::size_t sampledSlot(std::string_view name) {
    std::size_t row = 0;
    while (!SampledValue::kOwnFields[row].name.empty() &&
           SampledValue::kOwnFields[row].name != name)
        ++row;
    return row;
}
constexpr std::size_t kSampledSlots = std::size(SampledValue::kOwnFields) - 1;
constexpr std::size_t kValueSlot = sampledSlot("value");
constexpr std::size_t kContextSlot = sampledSlot("context");
constexpr std::size_t kMeasurandSlot = sampledSlot("measurand");
constexpr std::size_t kUnitSlot = sampledSlot("unit");
static_assert(std::is_same_v<SampledValue::InitBase, Node>);
static_assert(kValueSlot < kSampledSlots && kContextSlot < kSampledSlots &&
              kMeasurandSlot < kSampledSlots && kUnitSlot < kSampledSlots);

}  // namespace

MeterValueList OCPProtocol::packInternalMeterValueListForMeterValueRequest(
    std::string_view ocppVersion, std::string_view context, const Json& packedMeterValues,
    std::optional<std::string_view> timestamp) {
    MeterValueList entry;
    const bool ocpp15 = ocppVersion == ControllerConstants::VERSION_15_JSON;
    // Kept as long as the request is queued: in one compact block, each sampled value written
    // into it from its slots, no record made of it.
    CompactList::Builder sampled;
    // As a new record holds them, then the reading's own.
    const Value* initial = SampledValue::kClass.initialSlots();
    Slot slots[kSampledSlots];
    for (std::size_t slot = 0; slot < kSampledSlots; ++slot) slots[slot].value = initial + slot;
    const Value contextText = ocpp15 ? Value() : Value::vocabularyOrText(context);
    if (!ocpp15) slots[kContextSlot].value = &contextText;
    const Json& readings = packedMeterValues.at("valuesList");
    // A list's own entries, without the checks of a Json iterator; anything else iterates as a
    // Json value does.
    const auto each = [&](auto&& take) {
        if (const auto* entries = readings.get_ptr<const Json::array_t*>()) {
            for (const Json& reading : *entries) take(reading);
        } else {
            for (const Json& reading : readings) take(reading);
        }
    };
    Value made[3];
    each([&](const Json& reading) {
        const ReadingFields fields(reading);
        // A meter's usual reading, its digits made in place (no text on the heap between, no
        // copy of them).
        const auto* number = fields.value->get_ptr<const double*>();
        const framework::NumberText digits =
            number != nullptr ? framework::floatNumberText(*number) : framework::NumberText{};
        slots[kValueSlot] =
            number != nullptr ? Slot{.text = digits.view()} : readingText(*fields.value, made[0]);
        slots[kMeasurandSlot] = readingField(*fields.measurand, made[1]);
        slots[kUnitSlot] = readingField(*fields.unit, made[2]);
        sampled.append(SampledValue::kClass, std::span<const Slot>(slots));
    });
    if (ocpp15)
        entry.value() = sampled.finish();
    else
        entry.sampledValue() = sampled.finish();
    if (timestamp)
        entry.timestamp() = *timestamp;
    else
        entry.timestamp() = packedMeterValues.at("timestamp");
    return entry;
}

// The outcome handling of a MeterValues request. It keeps nothing of the readings: a request
// waiting for a retry is re-armed by its id (the queue holds the message).
framework::Deferred OCPProtocol::meterValuesOutcome(bool triggered) {
    framework::Deferred own;
    own.addBoth([this, alive = std::weak_ptr<bool>(alive_), triggered](std::any value) -> std::any {
        // callbackSendMeterValuesOCPP
        if (triggered) return std::string(OCPPRequestHandler::COMPLETE);
        if (const auto* failure = std::any_cast<framework::Failure>(&value)) {
            if (!alive.expired())
                framework::logInfo(log(), "-----------------FAIL {} in callbackMeterValue OCPP",
                                   failure->what());
            return std::string(OCPPRequestHandler::ERROR);
        }
        const auto* reqPtr = std::any_cast<OCPPRequestPtr>(&value);
        if (reqPtr == nullptr || !*reqPtr || alive.expired())
            return std::string(OCPPRequestHandler::ERROR);
        const OCPPRequestPtr req = *reqPtr;
        const MessagePtr respMsg = req->respMsg;
        if (respMsg && isInstance<MeterValuesResponse>(*respMsg))
            return std::string(OCPPRequestHandler::COMPLETE);
        if (respMsg && isInstance<Error>(*respMsg)) {
            req->bMutateMsgAllowed = false;
            return std::string(_manageRetryOnOCPPErrorMessage(req) ? OCPPRequestHandler::RETRY
                                                                   : OCPPRequestHandler::COMPLETE);
        }
        if (!respMsg) {
            req->bMutateMsgAllowed = true;
            return _unansweredTransactionMessage(
                req, [this, uuid = req->uuidRequest] { rearmMeterValues(uuid); });
        }
        return std::string(OCPPRequestHandler::ERROR);
    });
    return own;
}

void OCPProtocol::rearmMeterValues(const std::string& uuid) {
    const auto found = requestHandler_.getRequests({.uuidReq = uuid, .onlyFirstMatch = true});
    if (found.empty()) return;
    const Value* id = found.front()->reqMsg->find("transactionId");
    const bool valid = id != nullptr && id->isJson() && isValidOCPPTransactionId(id->json());
    requestHandler_.updateOCPPRequest(uuid, meterValuesOutcome(false),
                                      valid ? dispatcher() : Dispatcher{}, true);
}

void OCPProtocol::meterValuesOCPP(const SessionPtr& transaction, const Json& packedMeterValues,
                                  double timestampInterm, MeterValuesOptions options) {
    if (options.uuidOCPPReq && !options.uuidOCPPReq->empty()) {
        rearmMeterValues(*options.uuidOCPPReq);
        return;
    }
    // A session whose start was given up reports nothing more.
    if (transaction && startsNotTaken_.contains(transaction->sessionId)) return;
    framework::Deferred own = meterValuesOutcome(options.triggered);

    OCPPConfiguration& configuration = ocppConfiguration();
    const OcppTimestampText timestamp = ocppTimestampText(
        transaction ? transactionTime(*transaction, timestampInterm) : timestampInterm);
    auto message = std::make_shared<MeterValuesRequest>();
    std::optional<MeterValueList> entry;
    if (options.triggered) {
        if (!options.connectorId || *options.connectorId == 0) return;
        message->connectorId() = *options.connectorId;
        entry = packInternalMeterValueListForMeterValueRequest(
            version_, SampledValue::CONTEXT_TRIGGER, packedMeterValues, timestamp.view());
    } else if (options.clockAligned &&
               configuration.defaultParameterInt("ClockAlignedDataInterval") > 0) {
        return;
    } else if (configuration.defaultParameterInt("MeterValueSampleInterval") > 0) {
        entry = packInternalMeterValueListForMeterValueRequest(
            version_, SampledValue::CONTEXT_SAMPLE_PERIODIC, packedMeterValues, timestamp.view());
    } else {
        return;
    }

    // A sample without any reading (a billing meter that has given none yet) has nothing to
    // send: a meter value holds one sampled value at least. A transaction's sampling goes on.
    if (packedMeterValues.at("valuesList").empty()) {
        if (transaction && transaction->connectorId)
            triggerSamplingMeterValuesOnConnector(transaction, *transaction->connectorId);
        return;
    }

    // While the link is down a session keeps its oldest and its newest 30 MeterValues requests.
    const auto open =
        transaction && !transaction->sessionId.empty()
            ? requestHandler_.getRequests({.messageType = MessageType::of<MeterValuesRequest>(),
                                           .sessionId = transaction->sessionId})
            : std::vector<OCPPRequestPtr>{};
    if (open.size() > METER_VALUES_MSG_LIMIT && requestHandler_.removeRequest(open[1])) {
        framework::logInfo(log(),
                           "**** Deleted second oldest offline meterValues msg, because offloading "
                           "for transaction ({}) too big (>{}) !!!!",
                           transaction && transaction->transactionId
                               ? std::to_string(*transaction->transactionId)
                               : std::string("None"),
                           METER_VALUES_MSG_LIMIT);
    }

    // Made as the queue keeps it, one compact block (its sampled values in it as they are): no
    // list, record or text of it on the heap before it is queued.
    CompactList::Builder list;
    list.append(*entry);
    Value readings = list.finish();
    if (version_ == ControllerConstants::VERSION_15_JSON)
        message->values() = std::move(readings);
    else
        message->meterValue() = std::move(readings);

    if (transaction) {
        message->connectorId() =
            transaction->connectorId ? Value(*transaction->connectorId) : Value();
        message->transactionId() =
            transaction->transactionId ? Json(*transaction->transactionId) : Json("");
        if (transaction->connectorId)
            triggerSamplingMeterValuesOnConnector(transaction, *transaction->connectorId);
        requestHandler_.newRequest(
            message, std::move(own),
            {.transaction = transaction,
             .persistent = true,
             .dispatcher = transaction->transactionId ? dispatcher() : Dispatcher{}});
        return;
    }
    // A triggered sample takes the place of a waiting one of its connector only.
    requestHandler_.newRequest(message, std::move(own),
                               {.dispatcher = dispatcher(), .f = [](const Node& m) {
                                    const Value* c = m.find("connectorId");
                                    const Value* t = m.find("transactionId");
                                    return Json::array({c && c->isJson() ? c->json() : Json(),
                                                        t && t->isJson() ? t->json() : Json()});
                                }});
}

// ---------------------------------------------------------------------------------------------
// Sampling

void OCPProtocol::startSamplingMeterValuesOnConnector(const SessionPtr& transaction,
                                                      int connectorId) {
    const long long interval = ocppConfiguration().defaultParameterInt("MeterValueSampleInterval");
    if (interval <= 0) return;
    const std::string name = samplingTaskName(connectorId);
    if (tasks().isTaskActive(name)) return;
    tasks().registerTask(name, guarded([this, transaction] {
                             ocpp_.sampleMeterValuesAndSend(transaction, false, std::nullopt);
                         }),
                         {.interval = static_cast<double>(interval)});
}

void OCPProtocol::triggerSamplingMeterValuesOnConnector(const SessionPtr& transaction,
                                                        int connectorId) {
    const std::string name = samplingTaskName(connectorId);
    if (tasks().isTaskActive(name)) return;
    const long long interval = ocppConfiguration().defaultParameterInt("MeterValueSampleInterval");
    tasks().registerTask(name, guarded([this, transaction] {
                             ocpp_.sampleMeterValuesAndSend(transaction, false, std::nullopt);
                         }),
                         {.delay = static_cast<double>(interval)});
}

void OCPProtocol::stopSamplingMeterValuesOnConnector(int connectorId) {
    const std::string name = samplingTaskName(connectorId);
    if (tasks().isTaskActive(name)) tasks().requestCancel(name);
}

}  // namespace ocpp
