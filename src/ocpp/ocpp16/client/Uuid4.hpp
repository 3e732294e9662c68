#pragma once
// Random (version 4) UUIDs in their canonical 36-character text form.

#include <string>

namespace ocpp {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with y one of 8, 9, a, b; lower-case hexadecimal.
std::string uuid4();

}  // namespace ocpp
