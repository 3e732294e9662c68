#pragma once
// Calibration-law controller of a plug whose energy a "HerholdtMid" meter (Pirrow hub over
// Modbus TCP) measures. The meter keeps no transactions of its own: a transaction is the pair of
// the meter's active energy import total (Wh) read at its start and at its stop, from the hub's
// latest successful read. While the meter gives no reading (never read, or emptied after an
// outage) a start or stop is answered with an error, never with made-up energy. Answers reach
// the charge point controller on the loop, after the request returned.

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

    HerholdtMidControl(std::string plugName, std::shared_ptr<utils::Garvest> client, std::shared_ptr<Pirrow> meter);
    ~HerholdtMidControl() override;

    domain::MidKind midKind() const override { return domain::MidKind::OTHER; }
    // Reports itself initialized at once (the uplink polls the meter).
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void startMidTransaction(const domain::MidTransactionStart& arguments) override;
    void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                            std::optional<std::string> midTransactionId = std::nullopt) override;
    // The running (or last) transaction with the present reading; none before the first start.
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override;

    const std::string& plugName() const { return plugName_; }
    const std::shared_ptr<utils::Garvest>& client() const { return client_; }
    const std::shared_ptr<Pirrow>& meter() const { return meter_; }

  private:
    // The meter's active energy import total in Wh; none while it has no reading.
    std::optional<double> energy() const;
    void answer(bool start, domain::EichrechtTransactionDataPtr data, std::optional<std::string> error);

    std::string plugName_;
    std::shared_ptr<utils::Garvest> client_;
    std::shared_ptr<Pirrow> meter_;
    domain::CPCInterface* cpc_ = nullptr;
    domain::EichrechtTransactionDataPtr transaction_;
    bool running_ = false;
    int transactions_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace energymetering
