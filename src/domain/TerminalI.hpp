#pragma once
// A terminal that identifies users: token reader, payment terminal or cloud payment terminal.

#include "domain/CPCInterface.hpp"

#include <string>
#include <vector>

namespace domain {

// Identification methods a terminal offers.
enum class AuthenticationMethods { RFID, EMV, APP, QR_CODE };

enum class AuthenticationTerminalType {
    LOCAL_RFID_TERMINAL,
    REMOTE_RFID_TERMINAL,
    PAYMENT_TERMINAL,
    CLOUD_TERMINAL,
};

// Values of "Dispenser/PaymentTerminal/ReceiptMode".
struct ReceiptModes {
    static inline const std::string NONE = "NONE";
    static inline const std::string SUMMARY = "SUMMARY";
    static inline const std::string QR_CODE = "QR_CODE";
    static inline const std::string SUMMARY_AND_QR_CODE = "SUMMARY_AND_QR_CODE";
};

class TerminalI {
  public:
    virtual ~TerminalI() = default;
    // Called once by the boot.
    virtual void ambrelReady(CPCInterface& cpc) = 0;
    // Start and stop reading cards; a repeated call is harmless.
    virtual void startScanning() = 0;
    virtual void stopScanning() = 0;
    // Settles the card payment of `idTag` with the final amount.
    virtual void clearTransaction(const std::string& idTag, double amount, double energy,
                                  const SessionPtr& session) = 0;
    virtual AuthenticationTerminalType terminalType() const = 0;
    virtual std::vector<AuthenticationMethods> availableAuthenticationMethods() const = 0;
    // Text form, for the layout table.
    virtual std::string toString() const = 0;
};

using TerminalPtr = std::shared_ptr<TerminalI>;

}  // namespace domain
