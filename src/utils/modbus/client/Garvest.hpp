#pragma once
// The asynchronous Modbus polling client: bound to one hub and one link (the transports Tarmond
// and Wendrik supply it). Self-polling, it connects, reads every range of its hub about once a
// second, decodes the words into the hub's registers and its caches, writes a data-log line and
// sets its subscribers' data events; after three failures in a row (connection attempts or data
// passes in which no slave answered, only a pass with an answer resets the count) it empties
// the registers and retries every five seconds. It can also be driven from outside (connect,
// getData, disconnect, resetRegisters).
//
// Each slave of the hub is read and judged on its own: a slave that misses one of its ranges in
// a pass keeps its last values (its remaining ranges are skipped, so a silent slave costs one
// time-out per pass), the slaves that answered are decoded, and after MAX_RECONNECTION such
// passes in a row only the silent slave's values are emptied.
//
// Failed Modbus requests are logged as warnings and answered with an empty result. A register
// that does not decode (a text that is not UTF-8, say) is emptied and logged once per cause; the
// rest of the pass and the polling go on. Other errors end the polling task. Clients live in a
// std::shared_ptr (the polling task holds one).

#include "framework/util/OrderedMap.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/client/ConnectionState.hpp"
#include "utils/modbus/data/Pentrik.hpp"
#include "utils/modbus/data/RegisterType.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"
#include "utils/modbus/master/Endian.hpp"
#include "utils/modbus/master/ModbusPdu.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
class Loop;
class Task;
}  // namespace framework

namespace utils {

class AsyncModbusClient;
class ModbusDecoderWrapper;

class Garvest : public std::enable_shared_from_this<Garvest> {
  public:
    static constexpr double LOOP_INTERVAL_OPERATION = 1.0;
    static constexpr double LOOP_INTERVAL_RECONNECT = 5.0;
    static constexpr int MAX_RECONNECTION = 3;
    static constexpr int RECONNECTION_COUNTER_RESET = 0;
    static constexpr bool SUCCESS = true;
    static constexpr bool NO_SUCCESS = false;

    using RegisterPtr = std::shared_ptr<ModbusRegister>;
    using PentrikPtr = std::shared_ptr<Pentrik>;
    using Pentriks = std::vector<PentrikPtr>;
    using ValueCache = framework::OrderedMap<std::string, Pentrik::DecodedValues>;
    using RawCache = framework::OrderedMap<std::string, std::vector<std::uint16_t>>;

    virtual ~Garvest();
    Garvest(const Garvest&) = delete;
    Garvest& operator=(const Garvest&) = delete;

    // Starts the polling task (named after the device) once; true.
    bool startAutoFetching();
    // Cancels the polling task without waiting for it; the link and the state stay; true.
    bool stopAutoFetching();

    // Opens the link; the library's result (true when open).
    boost::asio::awaitable<bool> connect();
    // One data pass over `pentriks`: fetch, decode the slaves that answered, state, data log.
    // True when every range was fetched; a register that does not decode reads empty (null)
    // after the pass.
    boost::asio::awaitable<bool> getData(Pentriks pentriks);
    // Closes an open link; true.
    bool disconnect();
    // Empties the hub's register values together with the client's caches and the ranges'
    // last responses, so no stale reading remains after an outage; true.
    bool resetRegisters();
    // A new event, set after every data pass in which every range was read; with a slave id,
    // after every pass in which that slave answered all its ranges. Its owner clears it.
    std::shared_ptr<framework::AsyncEvent> subscribeDataEvent(
        std::optional<int> slaveId = std::nullopt);
    // When the polling loop last read every range (the loop's monotonic seconds, the clock
    // it polls on); none before the first such pass.
    std::optional<double> lastCompletePassAt() const { return _lastCompletePassAt; }
    // How long that pass took (s): the complete passes come this much more than
    // LOOP_INTERVAL_OPERATION apart.
    double lastCompletePassDuration() const { return _lastCompletePassDuration; }
    // True while the polling loop is in a cycle (a connection attempt or a data pass), false
    // while it waits for the next one.
    bool cycleRunning() const { return _cycleRunning; }

    // The hub's register (empty when it has none); an empty slave id means the hub's own.
    RegisterPtr getElement(std::string_view name,
                           RegisterType registerType = Glasket::DEFAULT_REGISTER_TYPE,
                           std::string_view slaveId = {}) const;
    // Its value (null before the first decode and after a reset); throws std::out_of_range for a
    // register the hub does not have.
    const RegisterValue& getElementValue(std::string_view name,
                                         RegisterType registerType = Glasket::DEFAULT_REGISTER_TYPE,
                                         std::string_view slaveId = {}) const;
    // Reads `modbusRegister` on its own (lengthInBytes / 2 registers from its address) and
    // decodes it; the same register, or empty when the link is down or the read failed. An empty
    // slave id reads from the hub's own slave.
    boost::asio::awaitable<RegisterPtr> fetchElement(
        RegisterPtr modbusRegister, RegisterType registerType = Glasket::DEFAULT_REGISTER_TYPE,
        std::optional<int> slaveId = std::nullopt);

    // Reads `elements` registers; the answer, or empty after a logged failure.
    virtual boost::asio::awaitable<std::optional<ReadRegistersResponse>> fetch(
        int registerAddress, int elements, int slaveId,
        RegisterType registerType = RegisterType::HOLDING_REGISTER) = 0;
    // Writes encoded register words; the answer, or empty after a logged failure.
    virtual boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> write(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId) = 0;

    const std::shared_ptr<Glasket>& hub() const { return glasket; }
    framework::Loop& loop() const { return loop_; }

    ConnectionState clientState = ConnectionState::NOT_CONNECTED;

  protected:
    // Which slaves of a data pass answered every one of their ranges, in the order of their
    // first range. Empty with `linkUp` false when the link was down.
    struct PassAnswers {
        bool linkUp = false;
        std::vector<std::pair<int, bool>> slaves;

        bool answered(int slaveId) const;
        // Every range read.
        bool complete() const;
        // The link carried data: some slave answered (or the pass had no ranges).
        bool usable() const;
    };
    struct DataSubscriber {
        std::optional<int> slaveId;
        std::shared_ptr<framework::AsyncEvent> event;
    };

    Garvest(framework::Loop& loop, std::shared_ptr<Glasket> glasket, Endian byteOrder = Endian::Big,
            Endian wordOrder = Endian::Big);

    // The polling loop; never ends by itself.
    boost::asio::awaitable<void> _fetchRunner(Pentriks pentriks);
    // Fetches the ranges; a slave's words are kept only when all its ranges were read.
    boost::asio::awaitable<PassAnswers> _fetchReadPentriks(Pentriks pentriks);
    // getData with the answer of every slave.
    boost::asio::awaitable<PassAnswers> _pollPass(Pentriks pentriks);
    // Decodes the fetched ranges; never suspends. A register that fails to decode is emptied
    // in the hub and the caches, and its cause logged as a warning when it is new.
    void _decodeReadPentriks(const Pentriks& pentriks);
    void _decodeRangeSingleElement(const Pentrik& pentrik, ModbusRegister& modbusRegister);
    boost::asio::awaitable<std::optional<ReadRegistersResponse>> _readRegisters(
        int registerAddress, int elements, int slaveId,
        RegisterType registerType = RegisterType::HOLDING_REGISTER);
    boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> _writeRegisters(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId);
    virtual std::string _getHost() const = 0;
    virtual std::string _getDeviceName() const = 0;
    // Connection-state evaluation after each polling cycle; never suspends.
    void _handleClientState();
    // Counts the passes each slave missed while others answered and empties a slave's values
    // once it missed MAX_RECONNECTION in a row.
    void _accountSilentSlaves(const PassAnswers& answers);
    // Empties the registers, cache entries and responses of one slave's ranges.
    void _resetSlaveRegisters(int slaveId);

    // The data-log text: every formatted cached value, ";"-joined.
    std::string dataLogText() const;
    // The names of the values of a data-log line, in line order: "<range identifier>_<field>".
    std::vector<std::string> dataLogColumns() const;

    framework::Loop& loop_;
    std::shared_ptr<Glasket> glasket;
    RawCache _registerRawCache;
    Pentriks _registeredAutoFetchRanges;
    ValueCache _registerDecodedFormattedCache;
    ValueCache _registerDecodedUnformattedCache;
    std::vector<DataSubscriber> _newDataSubscribers;
    Endian _byteOrder;
    Endian _wordOrder;
    // Failed connection attempts and data passes of the polling loop since its last good pass.
    int _reconnectCounter = 0;
    // Per slave: passes in a row in which it missed a range while another slave answered.
    // Bounded by the slaves of the hub's ranges.
    std::unordered_map<int, int> _silentPasses;
    double _loopInterval = LOOP_INTERVAL_OPERATION;
    std::optional<double> _lastCompletePassAt;
    double _lastCompletePassDuration = 0.0;
    bool _cycleRunning = false;
    std::unique_ptr<AsyncModbusClient> _client;
    std::shared_ptr<framework::Task> _clientTask;
    std::shared_ptr<framework::Logger> _eventLogger;
    std::shared_ptr<framework::Logger> _dataLogger;

  private:
    static std::string decodeFaultKey(const std::string& rangeId, int address);
    void _reportDecodeFault(const std::string& rangeId, int address, std::string_view cause);

    // The cause last logged per register that does not decode ("<range id>@<address>"); a
    // register leaves it when it decodes again. Bounded by the hub's registers.
    std::unordered_map<std::string, std::string> _decodeFaults;

    // Decodes one register's value from the decoder's position into the register.
    static void decodeValue(const ModbusDecoderWrapper& decoder, ModbusRegister& modbusRegister,
                            RegisterValue& decoded);
};

}  // namespace utils
