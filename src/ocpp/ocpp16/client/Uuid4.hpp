#pragma once
// Random (version 4) UUIDs in their canonical 36-character text form.

#include "ocpp/ocpp16/client/SharedId.hpp"

namespace ocpp {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with y one of 8, 9, a, b; lower-case hexadecimal. Made
// as the id a request keeps (one heap block).
SharedId uuid4();

}  // namespace ocpp
