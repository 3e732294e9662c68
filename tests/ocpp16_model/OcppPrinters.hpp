#pragma once
// Readable test failure output for records and field values.

#include "ocpp/ocpp16/model/Node.hpp"

#include <ostream>

namespace ocpp {

inline void PrintTo(const Node& record, std::ostream* out) {
    *out << record.toString();
}

inline void PrintTo(const Value& value, std::ostream* out) {
    if (value.isRecord()) {
        *out << value.record().toString();
    } else {
        *out << value.toJson().dump();
    }
}

}  // namespace ocpp
