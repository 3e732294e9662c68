#pragma once
// Builds the receipt texts of payment-card sessions from the configured header and footer.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace cpc {

class ReceiptItemsGenerator {
  public:
    struct Options {
        std::vector<nlohmann::ordered_json> languages = {};
        nlohmann::ordered_json receiptHeader = nullptr;
        nlohmann::ordered_json receiptFooter = nullptr;
    };
    explicit ReceiptItemsGenerator(Options options);

    const std::vector<nlohmann::ordered_json>& languages() const { return options_.languages; }

    // The final receipt: header, the terminal's receipt, the price lines of the session's
    // receipt, footer; one item per line.
    std::string formatFinalReceipt(const std::string& terminalReceipt,
                                   const nlohmann::ordered_json& priceCalculatorReceipt) const;

    // The receipt components of a settlement data transfer: one {"name", "value"} item per
    // entry of the session's pricing receipt.
    nlohmann::ordered_json generateLocalEMVSettlementComponents(
        const nlohmann::ordered_json& priceCalculatorReceipt) const;

  private:
    Options options_;
};

}  // namespace cpc
