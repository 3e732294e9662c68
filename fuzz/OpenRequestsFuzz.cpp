// The stored open-request file: a map from request id to a request's stored form, each member
// rebuilt on its own as the queue loads it. A request that rebuilds is stored again in the same
// text, and that text rebuilds to it.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/client/OCPPRequest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ocpp::JsonReader reader(text);
    if (reader.peek() != ocpp::JsonReader::Kind::Object) return 0;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
      const std::string_view member = reader.rawValue();
      ocpp::OCPPRequestPtr request;
      try {
        request = ocpp::OCPPRequest::fromExportText(member);
      } catch (const std::exception&) {  // costs that member only
        continue;
      }
      const std::string stored = request->exportText();
      const std::string again = ocpp::OCPPRequest::fromExportText(stored)->exportText();
      FUZZ_CHECK(again == stored);
    }
    reader.finish();
  } catch (const ocpp::JsonReader::SyntaxError&) {
  }
  return 0;
}
