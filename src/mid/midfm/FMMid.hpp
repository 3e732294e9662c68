#pragma once
// The fiscal module's meters. This build speaks no fiscal-module protocol: `FMController` keeps
// the configured fiscal-module plugs, and each plug's `FMMid` reports its initialization as
// failed when the charge point controller is ready (the plug goes out of service with the
// measurement-unit error), and answers every transaction start or stop with that error.

#include "domain/MidControllerI.hpp"
#include "energymetering/meters/Trossel.hpp"

#include <memory>
#include <functional>
#include <optional>
#include <string>

namespace framework {
class Loop;
}

namespace mid {

class FMController {
  public:
    static inline const std::string NOT_SUPPORTED = "ERROR: This build has no fiscal module protocol";

    // Plug name to the module's address (IP, PORT, CHANNEL).
    explicit FMController(energymetering::NamedMap<energymetering::NetworkMeterAddress> meterAddresses);

    const energymetering::NamedMap<energymetering::NetworkMeterAddress>& meterAddresses() const {
        return meterAddresses_;
    }

  private:
    energymetering::NamedMap<energymetering::NetworkMeterAddress> meterAddresses_;
};

class FMMid final : public domain::MidControllerI {
  public:
    FMMid(framework::Loop& loop, std::shared_ptr<FMController> controller, std::string plugName);
    ~FMMid() override;

    domain::MidKind midKind() const override { return domain::MidKind::FISCAL_MODULE; }
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void startMidTransaction(const domain::MidTransactionStart& arguments) override;
    void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                            std::optional<std::string> midTransactionId = std::nullopt) override;
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override { return nullptr; }

    const std::string& plugName() const { return plugName_; }
    const std::shared_ptr<FMController>& controller() const { return controller_; }

  private:
    void later(std::function<void(domain::CPCInterface&)> report);

    framework::Loop& loop_;
    std::shared_ptr<FMController> controller_;
    std::string plugName_;
    domain::CPCInterface* cpc_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mid
