/*
 * Stands in for local and cloud terminals in tests, writing the commands they receive as text to
 * an event log passed in by reference. A template layered over the domain interface holds the log,
 * the name and the handlers both kinds share, and the two concrete classes add what their own
 * interface needs. Queries are answered from values the test supplies or changes, and leave no
 * entry.
 */
#pragma once
// Terminals that record every call in the shared event log as "<name>.<call>".

#include "EventLog.hpp"

#include "domain/CloudTerminal.hpp"
#include "domain/TerminalI.hpp"

namespace cpctest {

// Base must declare the methods overridden here as virtual with the same signatures, or the
// instantiation does not compile.
template <class Base>
class RecordingTerminalBase : public Base {
  public:
    RecordingTerminalBase(EventLog& log, std::string name,
                          std::vector<domain::AuthenticationMethods> methods = {})
        : log_(log), name_(std::move(name)), methods_(std::move(methods)) {}

    void ambrelReady(domain::CPCInterface&) override { add("ambrelReady"); }
    void startScanning() override { add("startScanning"); }
    void stopScanning() override { add("stopScanning"); }
    void clearTransaction(const std::string& idTag, double amount, double,
                          const domain::SessionPtr&) override {
        // std::to_string writes six decimals, so tag A with amount 12.5 gives
        // clearTransaction(A,12.500000). The second number and the session are not logged.
        add("clearTransaction(" + idTag + "," + std::to_string(amount) + ")");
    }
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override {
        return methods_;
    }
    std::string toString() const override { return name_; }

  protected:
    void add(const std::string& call) { log_.add(name_ + "." + call); }

  private:
    // A reference, so the log must outlive the terminal.
    EventLog& log_;
    std::string name_;
    std::vector<domain::AuthenticationMethods> methods_;
};

class RecordingTerminal : public RecordingTerminalBase<domain::TerminalI> {
  public:
    using RecordingTerminalBase::RecordingTerminalBase;
    domain::AuthenticationTerminalType terminalType() const override { return type; }
    // Public so that a test can make this terminal report another type.
    domain::AuthenticationTerminalType type =
        domain::AuthenticationTerminalType::LOCAL_RFID_TERMINAL;
};

class RecordingCloudTerminal : public RecordingTerminalBase<domain::CloudTerminal> {
  public:
    using RecordingTerminalBase::RecordingTerminalBase;
    void selectCloudPayment(int connectorId) override {
        add("selectCloudPayment(" + std::to_string(connectorId) + ")");
    }
    void unSelectCloudPayment(int connectorId) override {
        add("unSelectCloudPayment(" + std::to_string(connectorId) + ")");
    }
    void stopCloudPayment(int connectorId) override {
        add("stopCloudPayment(" + std::to_string(connectorId) + ")");
    }
    // Ignores the tariff and returns the same table as getPriceTable.
    domain::PriceTablePtr receivedTariff(int, const std::string&, int,
                                         const nlohmann::ordered_json&,
                                         const std::string&) override {
        return priceTable;
    }
    domain::PriceTablePtr getPriceTable(int) override { return priceTable; }
    // Starts as a default-constructed table, not null. Callers share this one object until a test
    // assigns another pointer.
    domain::PriceTablePtr priceTable = std::make_shared<domain::PriceTable>();
};

}  // namespace cpctest
