#pragma once
// A token reader on a serial device: one hexadecimal card id per line (2 to 32 digits, any
// case; the id goes on in upper case). The reader opens the device once the charge point
// controller is ready and, while it is missing, tries again every RETRY_INTERVAL seconds (one
// warning). A card read while scanning is an RFID identification on side 0. Lines are bounded
// (MAX_LINE bytes); a line that is no card id is logged and dropped.

#include "domain/TerminalI.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace framework {
class Logger;
class Loop;
}  // namespace framework

namespace processes {

class RFIDSerialReader final : public domain::TerminalI {
  public:
    static constexpr double RETRY_INTERVAL = 5.0;
    static constexpr std::size_t MAX_LINE = 128;

    // `device` is a system path ("/dev/ttyRFID"), resolved through Paths; `model` names the
    // reader in logs ("SL025B", "TWN3-MultiISO").
    RFIDSerialReader(std::shared_ptr<framework::Logger> logger, framework::Loop& reactor, std::string device,
                     std::string model);
    ~RFIDSerialReader() override;
    RFIDSerialReader(const RFIDSerialReader&) = delete;
    RFIDSerialReader& operator=(const RFIDSerialReader&) = delete;

    void ambrelReady(domain::CPCInterface& cpc) override;
    void startScanning() override;
    void stopScanning() override;
    void clearTransaction(const std::string&, double, double, const domain::SessionPtr&) override {}
    domain::AuthenticationTerminalType terminalType() const override {
        return domain::AuthenticationTerminalType::LOCAL_RFID_TERMINAL;
    }
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override {
        return {domain::AuthenticationMethods::RFID};
    }
    std::string toString() const override;
    const std::string& model() const { return model_; }

    // The card id of one line, or empty when it is none.
    static std::string cardIdOf(std::string_view line);

    // The reading state, shared with the read loop (it outlives the object until the loop ends).
    struct State;

  private:
    std::shared_ptr<framework::Logger> logger_;
    framework::Loop& reactor_;
    std::string device_;
    std::string model_;
    std::shared_ptr<State> state_;
};

}  // namespace processes
