// Receipts of ended paid sessions: the QR receipt link built from a payment terminal's receipt
// and the receipt link of a cloud payment from the central system.

#include "cpc/Ambrel.hpp"
#include "cpc/ReceiptEncoding.hpp"

#include "framework/logging/Logger.hpp"

namespace cpc {

namespace {

bool hasReceipt(const domain::EndedSessionInfo& info) {
    return info && info->is_object() && !info->empty() && info->contains("receipt") &&
           (*info)["receipt"].is_object();
}

}  // namespace

void Ambrel::receivedReceiptFromTerminal(const std::string& identifier, const std::string& receipt,
                                         std::function<void(const std::string&)> logFunction) {
    // After a restart a card's ended session is known by its masked number only.
    auto endedInfo = _endedSessions.getForIdTag(identifier, true);
    if (!hasReceipt(endedInfo)) return;
    if (!_qrEncodedReceiptEndpoint || !_qrEncodedReceiptEndpoint->is_string() ||
        _qrEncodedReceiptEndpoint->get_ref<const std::string&>().empty() ||
        !_receiptItemsGenerator)
        return;
    auto& sessionReceipt = (*endedInfo)["receipt"];
    // The pricing part without the links of an earlier delivery.
    auto pricingReceipt = sessionReceipt;
    for (const char* key : {"encodedReceipt", "cloudTerminalUrl", "cloudTerminalText"})
        pricingReceipt.erase(key);
    const std::string receiptComplete =
        _receiptItemsGenerator->formatFinalReceipt(receipt, pricingReceipt);
    const std::string encodedReceipt =
        _qrEncodedReceiptEndpoint->get_ref<const std::string&>() + encodeReceipt(receiptComplete);
    if (logFunction) logFunction("QR encoded receipt: " + encodedReceipt);
    sessionReceipt["encodedReceipt"] = encodedReceipt;
    _endedSessions.save();
    _getHmiByPlug((*endedInfo)["plugName"].get<std::string>())->updateQrEncodedReceipt(endedInfo);
}

void Ambrel::receivedReceiptFromOCPP(std::int64_t ocppTransactionId, const std::string& receiptLink,
                                     const std::string& /*timeStamp*/,
                                     const std::optional<std::string>& text) {
    auto endedInfo = _endedSessions.getFromTransactionId(ocppTransactionId);
    if (!endedInfo || !endedInfo->is_object() || endedInfo->empty()) return;
    auto& sessionReceipt = (*endedInfo)["receipt"];
    if (!sessionReceipt.is_object()) sessionReceipt = nlohmann::ordered_json::object();
    sessionReceipt["cloudTerminalUrl"] = receiptLink;
    sessionReceipt["cloudTerminalText"] = text && !text->empty() ? *text : receiptLink;
    _endedSessions.save();
    _getHmiByPlug((*endedInfo)["plugName"].get<std::string>())->updateCloudReceipt(endedInfo);
}

}  // namespace cpc
