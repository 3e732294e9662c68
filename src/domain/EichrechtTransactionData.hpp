#pragma once
// Transaction data of a signing (calibration-law) meter: the latest reading and the begin and
// end of its transaction with the signed data. Energies in Wh, times in seconds since the epoch;
// 0 while unknown.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace domain {

struct EichrechtTransactionData {
    std::string midTransactionId;
    double transactionEnergy = 0.0;
    double power = 0.0;
    double currentEnergy = 0.0;
    double currentTimestamp = 0.0;
    double beginEnergy = 0.0;
    double beginTimestamp = 0.0;
    double endEnergy = 0.0;
    double endTimestamp = 0.0;
    double transactionRunningTime = 0.0;
    // Signed meter data of the transaction (OCMF text) and the meter's public key.
    std::string signedData;
    std::string publicKey;

    bool operator==(const EichrechtTransactionData&) const = default;
};

using EichrechtTransactionDataPtr = std::shared_ptr<EichrechtTransactionData>;

void to_json(nlohmann::ordered_json& j, const EichrechtTransactionData& data);
void from_json(const nlohmann::ordered_json& j, EichrechtTransactionData& data);

}  // namespace domain
