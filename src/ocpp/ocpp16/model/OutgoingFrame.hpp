#pragma once
// Writing the OCPP-J frames the charger sends, straight from their records: a CALL
// [2,"<id>","<action>",<payload>], a CALLRESULT [3,"<id>",<payload>] and a CALLERROR
// [4,"<id>","<code>","<description>",<details>]. The text is byte for byte the one the frame's
// tree gives with Json::dump(-1, ' ', false, replace).

#include "ocpp/ocpp16/model/Node.hpp"

#include <string>
#include <string_view>

namespace ocpp {

class Error;

// The CALL of `message` under its Action field; MessageError (MissingAttribute) when the record
// has no Action text.
std::string callFrame(std::string_view uniqueId, const Node& message);
// The CALLRESULT answering the call `uniqueId` with `response`'s payload.
std::string callResultFrame(std::string_view uniqueId, const Node& response);
// The CALLERROR answering the call `uniqueId` with `error` (see Error::toCallError).
std::string callErrorFrame(std::string_view uniqueId, const Error& error);
// A CALLERROR of the charger's own, with empty details.
std::string callErrorFrame(std::string_view uniqueId, std::string_view code,
                           std::string_view description);

}  // namespace ocpp
