#pragma once
// Calibration-law controller of a plug whose energy a "HerholdtMid" meter (Pirrow hub over
// Modbus TCP) measures. The meter keeps no transactions of its own: a transaction is the pair of
// the meter's active energy import total (Wh) read at its start and at its stop, from the hub's
// latest successful read. A start needs a reading. While a transaction runs the last good
// reading stands through an outage (registers emptied, NaN), and a stop without a reading ends
// the transaction on it, logged: the energy up to it is billed and the plug can start again. A
// reading below the last good one, or above what the meter's power could have added since, is
// logged and never taken (the present register is still reported as the transaction's current
// reading, for the charge point controller to judge). A transaction from before a
// restart, named by its id, ends on the meter's first reading. Answers reach the charge point
// controller on the loop, after the request returned.

#include "domain/EnergyRegisterCheck.hpp"
#include "domain/MidControllerI.hpp"

#include <memory>
#include <optional>
#include <string>

namespace utils {
class Garvest;
}

namespace energymetering {

class Pirrow;

class HerholdtMidControl final : public domain::MidControllerI {
  public:
    static inline const std::string METER_NOT_READ = "ERROR: Meter gives no energy reading";
    static inline const std::string NO_TRANSACTION = "ERROR: No MID transaction running";
    static inline const std::string TRANSACTION_ALREADY_RUNNING = "There is already a MID transaction running!";
    // Seconds a stop of a transaction from before a restart waits for the meter's first reading.
    static constexpr double FIRST_READING_WAIT = 30.0;
    static constexpr double FIRST_READING_POLL = 1.0;

    HerholdtMidControl(std::string plugName, std::shared_ptr<utils::Garvest> client, std::shared_ptr<Pirrow> meter);
    ~HerholdtMidControl() override;

    domain::MidKind midKind() const override { return domain::MidKind::OTHER; }
    // Reports itself initialized at once (the uplink polls the meter).
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void startMidTransaction(const domain::MidTransactionStart& arguments) override;
    void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                            std::optional<std::string> midTransactionId = std::nullopt) override;
    // The running (or last) transaction with the last good reading and the meter's present
    // power (0 W without a reading); before the first start a record of the present reading
    // alone, none while the meter has none.
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override;

    const std::string& plugName() const { return plugName_; }
    const std::shared_ptr<utils::Garvest>& client() const { return client_; }
    const std::shared_ptr<Pirrow>& meter() const { return meter_; }

  private:
    // The meter's active energy import total in Wh; none while it has no reading.
    std::optional<double> energy() const;
    // The meter's active power in W; none without a reading.
    std::optional<double> power() const;
    // Takes the meter's present reading as the last good one, unless there is none or it
    // cannot follow the last good one (logged once a transaction). False when none was taken.
    bool takeReading();
    void answer(bool start, domain::EichrechtTransactionDataPtr data, std::optional<std::string> error);
    // A transaction from before a restart ends on the meter's present reading once there is
    // one (the charge point controller keeps it from going below the start), within
    // FIRST_READING_WAIT; without one it is METER_NOT_READ.
    void stopCarriedOver(std::string midTransactionId, std::optional<double> stopTime, double waited);

    std::string plugName_;
    std::shared_ptr<utils::Garvest> client_;
    std::shared_ptr<Pirrow> meter_;
    domain::CPCInterface* cpc_ = nullptr;
    domain::EichrechtTransactionDataPtr transaction_;
    bool running_ = false;
    // The last good reading of the running transaction and when it was taken.
    double lastEnergy_ = 0.0;
    double lastTime_ = 0.0;
    domain::EnergyRegisterCheck check_;
    bool implausibleLogged_ = false;
    int transactions_ = 0;
    bool carriedOverStopping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace energymetering
