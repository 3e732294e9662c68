#pragma once
// Transaction data of a signing (calibration-law) meter: the latest reading and the begin and
// end of its transaction with the signed data. Energies in `unit` (always Wh), times in seconds
// since the epoch; 0 while unknown.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace domain {

struct EichrechtTransactionData {
    std::string midTransactionId;
    std::string unit = "Wh";
    double transactionEnergy = 0.0;
    double power = 0.0;
    double currentEnergy = 0.0;
    double currentTimestamp = 0.0;
    double beginEnergy = 0.0;
    double beginTimestamp = 0.0;
    double endEnergy = 0.0;
    double endTimestamp = 0.0;
    double transactionRunningTime = 0.0;
    // The meter's signed data set of the transaction (OCMF text), byte for byte as the meter
    // gave it; empty while there is none.
    std::string ocmfData;
    // The meter's public key.
    std::string publicKey;

    bool operator==(const EichrechtTransactionData&) const = default;
};

using EichrechtTransactionDataPtr = std::shared_ptr<EichrechtTransactionData>;

// Session files written before `unit` and `ocmfData` existed hold the signed data as
// "signedData" and no unit; both read.
void to_json(nlohmann::ordered_json& j, const EichrechtTransactionData& data);
void from_json(const nlohmann::ordered_json& j, EichrechtTransactionData& data);

// The record's text form for logs, "EichrechtTransactionData(midTransactionId='12', ...)",
// with the user's identifier in the OCMF text masked (maskOcmfIdentifier).
std::string toLogText(const EichrechtTransactionData& data);

// True when the OCMF text's last reading ends the transaction (its "TX" is "E", or "L", "R",
// "A" or "P" for an end by a limit, the remote side, an abort or a power failure): the signed
// data of the transaction's end, never that of its begin or of a reading in between. False for
// a text whose payload does not read.
bool ocmfEndsTransaction(std::string_view ocmf);

// An OCMF text ("OCMF|<payload>|<signature>") as logs may show it: the identification ("ID")
// of the payload becomes "***". A text whose payload does not read is replaced as a whole.
std::string maskOcmfIdentifier(std::string_view ocmf);

}  // namespace domain
