/*
 * Combines the configured header and footer with a session's receipts, either as plain text or as
 * a JSON list. Both methods walk the price receipt in its stored order and leave their inputs
 * unchanged.
 */
#include "cpc/ReceiptItemsGenerator.hpp"

#include "framework/util/ValueText.hpp"

namespace cpc {

ReceiptItemsGenerator::ReceiptItemsGenerator(Options options) : options_(std::move(options)) {}

std::string ReceiptItemsGenerator::formatFinalReceipt(
    const std::string& terminalReceipt,
    const nlohmann::ordered_json& priceCalculatorReceipt) const {
    std::string text;
    // The line break goes before a line, not after it, so the text never ends with an added one
    // and empty parts leave no blank line.
    auto addLine = [&text](const std::string& line) {
        if (line.empty()) return;
        if (!text.empty()) text += "\n";
        text += line;
    };
    if (options_.receiptHeader.is_string()) addLine(options_.receiptHeader.get<std::string>());
    addLine(terminalReceipt);
    if (priceCalculatorReceipt.is_object())
        for (const auto& [key, value] : priceCalculatorReceipt.items())
            addLine(key + ": " + framework::valueText(value));
    if (options_.receiptFooter.is_string()) addLine(options_.receiptFooter.get<std::string>());
    return text;
}

nlohmann::ordered_json ReceiptItemsGenerator::generateLocalEMVSettlementComponents(
    const nlohmann::ordered_json& priceCalculatorReceipt) const {
    auto components = nlohmann::ordered_json::array();
    // Anything but an object gives an empty array, not null. Values keep their JSON type here,
    // unlike in the text receipt.
    if (priceCalculatorReceipt.is_object())
        for (const auto& [key, value] : priceCalculatorReceipt.items())
            components.push_back({{"name", key}, {"value", value}});
    return components;
}

}  // namespace cpc
