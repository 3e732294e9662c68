/*
 * Lets cabinet tests run the RTU client without a device. Reads are answered word by word from an
 * image that the test fills, and writes are picked out of the fake's request list for checking.
 * Data events can be raised by hand, without a polling cycle. Next to the client stand a
 * controller whose methods all throw and a builder for plug maps, for the places where a
 * peripheral asks for them.
 */
#pragma once
// Shared pieces of the cabinet bus tests: the serial client over a scripted line on virtual
// time, a register image per slave and table, and a charge point controller that only exists.

#include "domain/CPCInterface.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "modbus/ModbusTestSupport.hpp"
#include "utils/modbus/client/Tarmond.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace utils::testing {

// Words of the bus: (kind 'H' or 'I', slave, address) -> word; missing words read 0.
using BusImage = std::map<std::tuple<char, int, int>, std::uint16_t>;

// The real RTU client (bus lock, writes dropped while the line is closed) over a scripted line.
class FakeLineTarmond : public Tarmond {
  public:
    // The device name is unique because the client's device name and loggers are built from it;
    // each instance thus gets its own loggers, and a test sees only its own log lines.
    FakeLineTarmond(framework::Loop& loop, std::shared_ptr<Glasket> hub)
        : Tarmond(loop, std::move(hub), TarmondOptions{.device = "/dev/" + uniqueName("fake")}) {
        auto fake = std::make_unique<FakeModbusClient>(loop);
        // The pointer is kept before the move, since fake is empty afterwards. _client owns the
        // fake from then on.
        fake_ = fake.get();
        _client = std::move(fake);
        // The script captures this and looks into image when a request arrives, not when it is set
        // up. A test may therefore change the image at any time, and the next read sees it.
        fake_->onRead = [this](const FakeModbusClient::Request& r) -> ReadResult {
            ReadRegistersResponse response{r.kind == 'H' ? FunctionCode::READ_HOLDING_REGISTERS
                                                         : FunctionCode::READ_INPUT_REGISTERS,
                                           {}};
            // Gives exactly count words, from address up to but not including address + count.
            // With only ('H', 60, 1) set to 7, a read of three holding registers of slave 60 from
            // address 0 returns 0, 7, 0.
            for (int a = r.address; a < r.address + r.count; ++a) {
                const auto it = image.find({r.kind, r.slave, a});
                // A missing word reads as 0 and never as an error, so a mistyped key in a test
                // shows up as a zero value. A failing read needs another onRead.
                response.registers.push_back(it == image.end() ? 0 : it->second);
            }
            return response;
        };
    }

    FakeModbusClient& fake() { return *fake_; }
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
    // Sets every subscriber's data event, as a successful polling cycle does.
    void raiseDataEvents() {
        // Only the events are set; no register is read or changed. A test that needs new values
        // has to bring them into the registers itself.
        for (const auto& subscriber : _newDataSubscribers) subscriber.event->set();
    }
    const std::shared_ptr<framework::Task>& pollingTask() const { return _clientTask; }
    // Writes the test saw, in order.
    std::vector<FakeModbusClient::Request> writes() const {
        // Collects copies, so the result stays as it was when later requests come in. Reads are
        // left out, and the order is that of the fake's request list.
        std::vector<FakeModbusClient::Request> out;
        for (const auto& r : fake_->requests)
            if (r.kind == 'W') out.push_back(r);
        return out;
    }

    // Filled by the test and only read by this class. A write is recorded but not carried over
    // into the image, so a later read still returns the old word unless the test changes it.
    BusImage image;

  private:
    // Does not own the fake. It is valid as long as _client keeps the object set in the
    // constructor.
    FakeModbusClient* fake_;
};

// A charge point controller that is only handed over, never called.
class UncalledCpc : public domain::CPCInterface {
  public:
    // Every override ends here. [[noreturn]] is what lets the overrides with a return type do
    // without a return statement, and being static the function can be called from const and
    // non-const methods alike. An unexpected call surfaces as an exception with this text. A pure
    // virtual method added to the interface needs an override here too, or the class becomes
    // abstract and can no longer be created.
    [[noreturn]] static void fail() { throw std::logic_error("not expected in this test"); }
    bool useQRReceiptForEMV() const override { fail(); }
    domain::PlugValuesPtr getPlugValues(const domain::PLUG&) const override { fail(); }
    std::string getPlugSessionUserInfo(const domain::PLUG&) override { fail(); }
    std::vector<domain::SessionPtr> getAllSessions() override { fail(); }
    std::vector<domain::UserPtr> getAllCurrentUsers() override { fail(); }
    std::vector<domain::SessionPtr> getAllReservations() override { fail(); }
    bool backendAvailable() override { fail(); }
    bool isCentralSystemAvailable() override { fail(); }
    std::optional<bool> isTokenAvailable() const override { fail(); }
    std::optional<bool> isEmvAvailable() const override { fail(); }
    domain::SessionPtr getSessions(const domain::SessionQuery&) override { fail(); }
    std::vector<domain::SessionPtr> getSessionList(const domain::SessionQuery&) override { fail(); }
    void scheduleShutdown(const std::optional<framework::ShutdownReasons>&) override { fail(); }
    std::optional<bool> hmiButtonPushed(const std::string&,
                                        const std::optional<domain::PLUG>&) override {
        fail();
    }
    bool onEMVCardScanned(const std::string&, std::optional<int>) override { fail(); }
    void onCardScanned(const std::string&, std::optional<int>) override { fail(); }
    void refreshUiInformation() override { fail(); }
    void receivedReceiptFromTerminal(const std::string&, const std::string&,
                                     std::function<void(const std::string&)>) override {
        fail();
    }
    void authorizationResponse(const domain::UserPtr&, bool) override { fail(); }
    void receivedTariffFormCloudTerminal(int, const std::string&, int,
                                         const nlohmann::ordered_json&,
                                         const std::string&) override {
        fail();
    }
    void receivedReceiptFromOCPP(std::int64_t, const std::string&, const std::string&,
                                 const std::optional<std::string>&) override {
        fail();
    }
    bool setTransactionId(const domain::SessionPtr&, std::int64_t) override { fail(); }
    void writeSessionsNow() override { fail(); }
    void createReservation(const domain::PLUG&, int, const std::string&,
                           const std::optional<std::string>&, const std::optional<std::string>&,
                           const std::optional<std::string>&, domain::ActionCallback, bool) override {
        fail();
    }
    bool removeReservation(int) override { fail(); }
    void addPriceCalculatorToCloudPaymentSession(const domain::SessionPtr&) override { fail(); }
    void actionOnPlug(const std::string&, const std::optional<domain::PLUG>&,
                      const domain::UserPtr&, domain::ActionCallback) override {
        fail();
    }
    void startedMidTransaction(const domain::PLUG&, const domain::EichrechtTransactionDataPtr&,
                               const std::optional<std::string>&) override {
        fail();
    }
    void stoppedMidTransaction(const domain::PLUG&, const domain::EichrechtTransactionDataPtr&,
                               const std::optional<std::string>&) override {
        fail();
    }
    void initializedMidController(const domain::MeterInformation&,
                                  const std::optional<domain::MidInitError>&) override {
        fail();
    }
    void midControllerFailureOnPlugs(const std::vector<domain::PLUG>&,
                                     const std::string&) override {
        fail();
    }
    void midControllerFailureOnPlugsCleared(const std::vector<domain::PLUG>&) override { fail(); }
    std::vector<domain::EndedSessionInfo> getEndedTransactionInfo() override { fail(); }
    bool getMidControllerActive() const override { fail(); }
    void removeOldSessions() override { fail(); }
    void stopAllTransactions() override { fail(); }
    std::string getAdditionalErrorInfo(const domain::PLUG&) const override { fail(); }
    void updateAuthenticationMethods(const domain::PLUG&, const domain::PlugValuesPtr&) override {
        fail();
    }
    bool midTransactionHandlingNeeded(const domain::PLUG&) const override { fail(); }
    bool midTransactionHandlingNeeded(const std::vector<domain::PLUG>&) const override { fail(); }
    bool midUIisLegalRelevantForPlug(const domain::PLUG&) override { fail(); }
    bool midFMUsedForPlug(const domain::PLUG&) const override { fail(); }
    void setPersistentMalfunction() override { fail(); }
};

// A plug map with these plug names (values empty: the cabinet peripherals read only the names).
inline domain::PlugMap plugMap(std::initializer_list<std::string> names) {
    domain::PlugMap plugs;
    // Each name gets its own PlugValues object, so changing one plug leaves the others alone. A
    // name given twice results in one entry with the later object.
    for (const auto& n : names) plugs.insert_or_assign(n, std::make_shared<domain::PlugValues>());
    return plugs;
}

}  // namespace utils::testing
