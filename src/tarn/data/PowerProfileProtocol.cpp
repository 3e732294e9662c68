/*
 * Rebuilds a received message by trying its type name against the alternatives of
 * PowerProfileMessage in turn; the first match hands the field map to buildRecord, whose
 * RecordError passes on to the caller.
 */
#include "tarn/data/PowerProfileProtocol.hpp"

#include "framework/messaging/RecordError.hpp"

#include <string>

namespace tarn {

namespace {

template <std::size_t I = 0>
PowerProfileMessage buildAlternative(std::string_view typeName,
                                     const nlohmann::ordered_json& fields) {
    // I == 6 means that none of the six names matched. The constexpr branch keeps
    // variant_alternative_t from being instantiated past the end, which would not compile.
    if constexpr (I == std::variant_size_v<PowerProfileMessage>) {
        throw framework::RecordError(framework::RecordError::Kind::UnregisteredType,
                                     std::string(typeName), {});
    } else {
        using T = std::variant_alternative_t<I, PowerProfileMessage>;
        if (typeName == framework::recordTypeName<T>())
            return PowerProfileMessage(std::in_place_index<I>, buildRecord<T>(fields));
        return buildAlternative<I + 1>(typeName, fields);
    }
}

}  // namespace

PowerProfileMessage buildPowerProfileMessage(std::string_view typeName,
                                             const nlohmann::ordered_json& fields) {
    return buildAlternative(typeName, fields);
}

}  // namespace tarn
