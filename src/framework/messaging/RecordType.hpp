#pragma once
// Type-erased description of one record type: its name and the operations the router, the mail
// office and the links need without knowing the C++ type. There is exactly one RecordType
// object per record type in the program (recordType<T>() in Record.hpp), so its address
// identifies the type: the router dispatches on it with one hash lookup.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace framework {

struct RecordType {
    std::string_view name;
    // A new copy of the record at `record`.
    std::shared_ptr<void> (*copy)(const void* record);
    // The record's field map (field order kept).
    nlohmann::ordered_json (*toFieldMap)(const void* record);
    // A record rebuilt from a field map; throws RecordError.
    std::shared_ptr<void> (*fromFieldMap)(const nlohmann::ordered_json& fields);
    // The text form "Type(field=value, ...)".
    std::string (*text)(const void* record);
};

}  // namespace framework
