// Answers of the signing DC billing meter and its signed data (OCMF): a malformed answer is
// std::invalid_argument, which the meter's client reports as a malformed answer; any other
// exception would escape it.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "FuzzSupport.hpp"
#include "domain/EichrechtTransactionData.hpp"
#include "framework/util/JsonParse.hpp"
#include "mid/lemdcbm/LemDcbmRecords.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Stored and logged signed data: masking reads any text.
  (void)domain::maskOcmfIdentifier(text);

  // As the meter's client reads an answer.
  const auto body = framework::parseJson<nlohmann::ordered_json>(text, false);
  try {
    const auto transaction = mid::transactionFromJson(body);
    (void)mid::toJson(transaction);
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)mid::logbookFromJson(body);
  } catch (const std::invalid_argument&) {
  }
  if (body.is_discarded()) return 0;
  try {
    domain::EichrechtTransactionData record;
    from_json(body, record);
    nlohmann::ordered_json stored;
    to_json(stored, record);
    domain::EichrechtTransactionData again;
    from_json(stored, again);
    FUZZ_CHECK(again == record);
    (void)domain::toLogText(record);
  } catch (const std::exception&) {  // the session file's reader takes any of its errors
  }
  return 0;
}
