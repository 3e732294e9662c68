#include "domain/EichrechtTransactionData.hpp"

#include "domain/detail/DescribedJson.hpp"

namespace domain {

BOOST_DESCRIBE_STRUCT(EichrechtTransactionData, (),
                      (midTransactionId, transactionEnergy, power, currentEnergy, currentTimestamp,
                       beginEnergy, beginTimestamp, endEnergy, endTimestamp, transactionRunningTime,
                       signedData, publicKey))

void to_json(nlohmann::ordered_json& j, const EichrechtTransactionData& data) {
    j = detail::describedToJson(data);
}

void from_json(const nlohmann::ordered_json& j, EichrechtTransactionData& data) {
    detail::describedFromJson(j, data, "EichrechtTransactionData");
}

}  // namespace domain
