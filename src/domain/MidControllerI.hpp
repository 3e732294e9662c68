#pragma once
// A signing-meter controller: runs transactions on a calibration-law meter for its plug and
// reports every outcome back to the charge point controller (initializedMidController,
// startedMidTransaction, stoppedMidTransaction, midControllerFailureOnPlugs and ...Cleared).
// Every request returns at once.

#include "domain/EichrechtTransactionData.hpp"
#include "domain/PlugValues.hpp"

#include <optional>
#include <string>

namespace domain {

class CPCInterface;

// Which kind of signing meter a controller drives.
enum class MidKind {
    // The DC billing meter with a display of its own (Sorvik).
    DC_BILLING_METER,
    // The fiscal module, shown on the charger's display (FMMid).
    FISCAL_MODULE,
    OTHER,
};

// Arguments of a meter transaction start; absent ones take the controller's defaults.
struct MidTransactionStart {
    std::optional<std::string> clientId = std::nullopt;
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<int> tariffId = std::nullopt;
    std::optional<std::string> TT = std::nullopt;
    std::optional<std::string> UV = std::nullopt;
    std::optional<std::string> UD = std::nullopt;
    std::optional<int> SC = std::nullopt;
};

class MidControllerI {
  public:
    virtual ~MidControllerI() = default;
    virtual MidKind midKind() const = 0;
    // Keeps the controller and starts the meter initialisation; reports through
    // initializedMidController.
    virtual void ambrelReady(CPCInterface& cpc, const PlugMap& plugs) = 0;
    virtual void startMidTransaction(const MidTransactionStart& arguments) = 0;
    virtual void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                                    std::optional<std::string> midTransactionId = std::nullopt) = 0;
    // The transaction data most recently polled from the meter, without asking it.
    virtual EichrechtTransactionDataPtr getMidTransactionInfo() = 0;
};

}  // namespace domain
