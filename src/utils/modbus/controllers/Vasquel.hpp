#pragma once
// MID controller of a plug whose energy a DC meter of the Tw1 cabinet bus measures. The meter
// keeps no calibration-law transactions: the transaction calls accept their arguments and do
// nothing, and no start or stop is ever reported back to the charge point controller, so a
// plug mapped to this controller would get no answer to a transaction start; the auxiliary
// process therefore maps no plug to it (such a plug charges without calibration-law
// transactions). getMidTransactionInfo is always empty. fetchData has the serial client read
// the bus hub's own ranges once.

#include "domain/MidControllerI.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace utils {

class Tarmond;

class Vasquel : public domain::MidControllerI {
  public:
    // `client` may be empty (a device type without the serial bus); the plug name is not kept.
    Vasquel(const std::string& plugName, std::shared_ptr<Tarmond> client);
    ~Vasquel() override;

    domain::MidKind midKind() const override { return domain::MidKind::OTHER; }
    // Keeps the charge point controller and its plug table (replacing earlier ones).
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void startMidTransaction(const domain::MidTransactionStart& arguments) override;
    void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                            std::optional<std::string> midTransactionId = std::nullopt) override;
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override;

    // Completes at once.
    boost::asio::awaitable<void> initEastronMeter();
    // One data pass of the client over its hub's ranges; its result is not passed on. Nothing
    // without a client.
    boost::asio::awaitable<void> fetchData();

    domain::CPCInterface* cpc() const { return _cpc; }
    const std::optional<domain::PlugMap>& plugs() const { return _plugs; }
    const std::shared_ptr<Tarmond>& client() const { return _client; }

  private:
    domain::CPCInterface* _cpc = nullptr;
    std::optional<domain::PlugMap> _plugs;
    std::shared_ptr<Tarmond> _client;
};

}  // namespace utils
