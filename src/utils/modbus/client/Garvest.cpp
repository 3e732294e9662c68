#include "utils/modbus/client/Garvest.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "utils/modbus/ModbusDecoderWrapper.hpp"
#include "utils/modbus/Utf8Text.hpp"
#include "utils/modbus/master/AsyncModbusClient.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"
#include "utils/modbus/master/PayloadDecoder.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <stdexcept>

namespace utils {

namespace asio = boost::asio;

namespace {

// The text of a failed Modbus request that the register access reports and swallows: Modbus,
// connection, no-such-slave, time-out and other run-time errors. None for errors that must
// reach the caller, cancellation among them.
std::optional<std::string> requestFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) return std::nullopt;
        return std::string(e.what());
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

ModbusDecoderWrapper decoderOver(const std::vector<std::uint16_t>& words, Endian byteOrder,
                                 Endian wordOrder) {
    return ModbusDecoderWrapper(std::make_shared<PayloadDecoder>(
        PayloadDecoder::fromRegisters(words, byteOrder, wordOrder)));
}

// The field name in the hub key "<slave>_<register type>_<field>" of the i-th register; its
// address where the hub gives no such key.
std::string registerName(const std::vector<std::string>& ids, std::size_t i, int address) {
    if (i < ids.size()) {
        const auto first = ids[i].find(Glasket::DELIMITER);
        const auto second = first == std::string::npos
                                ? std::string::npos
                                : ids[i].find(Glasket::DELIMITER, first + 1);
        if (second != std::string::npos) return ids[i].substr(second + 1);
    }
    return std::to_string(address);
}

void merge(Pentrik::DecodedValues& into, const Pentrik::DecodedValues& values) {
    for (const auto& [address, value] : values) into.insert_or_assign(address, value);
}

// Body of the polling task: keeps the client alive while the task runs.
asio::awaitable<void> pollingTask(std::shared_ptr<Garvest> client, asio::awaitable<void> runner) {
    (void)client;
    co_await std::move(runner);
}

}  // namespace

Garvest::Garvest(framework::Loop& loop, std::shared_ptr<Glasket> hub, Endian byteOrder,
                 Endian wordOrder)
    : loop_(loop), glasket(std::move(hub)) {
    _registeredAutoFetchRanges = glasket->ranges();
    for (const auto& range : _registeredAutoFetchRanges) {
        const std::string key = glasket->getRangeIdentifier(*range);
        if (!_registerDecodedFormattedCache.contains(key)) _registerDecodedFormattedCache[key];
    }
    for (const auto& range : _registeredAutoFetchRanges) {
        const std::string key = glasket->getRangeIdentifier(*range);
        if (!_registerDecodedUnformattedCache.contains(key)) _registerDecodedUnformattedCache[key];
    }
    _byteOrder = byteOrder;
    _wordOrder = wordOrder;
}

Garvest::~Garvest() {
    if (_clientTask) _clientTask->cancel();
}

bool Garvest::startAutoFetching() {
    if (_clientTask) return SUCCESS;
    auto runner = _fetchRunner(_registeredAutoFetchRanges);
    _clientTask = framework::Task::create(loop_, pollingTask(shared_from_this(), std::move(runner)),
                                          _getDeviceName());
    _clientTask->addDoneCallback(&framework::handleTaskResultShouldStop);
    _eventLogger->info("Auto fetching task started.");
    return SUCCESS;
}

bool Garvest::stopAutoFetching() {
    if (_clientTask) {
        _clientTask->cancel();
        _clientTask.reset();
        _eventLogger->info("Auto fetching task stopped.");
    }
    return SUCCESS;
}

asio::awaitable<void> Garvest::_fetchRunner(Pentriks pentriks) {
    // Ends the mark also when the task is cancelled inside a cycle.
    struct CycleMark {
        bool& running;
        ~CycleMark() { running = false; }
    };
    for (;;) {
        _cycleRunning = true;
        const CycleMark mark{_cycleRunning};
        if (!_client->connected()) {
            auto attempt = connect();
            const bool connected = co_await std::move(attempt);
            if (!connected) ++_reconnectCounter;
        } else {
            const double passStart = loop_.monotonic();
            auto pass = _pollPass(pentriks);
            const PassAnswers answers = co_await std::move(pass);
            if (!answers.usable()) {
                // A device that takes connections but no longer answers (a gateway whose meter
                // is off, a frozen server) fails here, never in connect: counted like a failed
                // attempt, so it reaches CONNECTION_ERROR and its last values are dropped.
                ++_reconnectCounter;
                disconnect();
            } else {
                if (_reconnectCounter >= MAX_RECONNECTION)
                    _eventLogger->debug("Client is in normal operation.");
                _reconnectCounter = RECONNECTION_COUNTER_RESET;
                _loopInterval = LOOP_INTERVAL_OPERATION;
                _accountSilentSlaves(answers);
                if (answers.complete()) {
                    _lastCompletePassAt = loop_.monotonic();
                    _lastCompletePassDuration = *_lastCompletePassAt - passStart;
                }
                for (const auto& [slaveId, event] : _newDataSubscribers) {
                    if (slaveId ? answers.answered(*slaveId) : answers.complete()) event->set();
                }
            }
        }
        _handleClientState();
        _cycleRunning = false;
        co_await loop_.sleep(_loopInterval);
    }
}

void Garvest::_accountSilentSlaves(const PassAnswers& answers) {
    for (const auto& [slaveId, answered] : answers.slaves) {
        int& missed = _silentPasses[slaveId];
        if (answered) {
            if (missed >= MAX_RECONNECTION) _eventLogger->info("Slave %i answers again.", slaveId);
            missed = 0;
        } else if (++missed == MAX_RECONNECTION) {
            _resetSlaveRegisters(slaveId);
            _eventLogger->warning(
                "Slave %i did not answer %i passes in a row, its values are emptied.", slaveId,
                missed);
        }
    }
}

void Garvest::_resetSlaveRegisters(int slaveId) {
    const std::string slave = std::to_string(slaveId);
    for (const auto& range : _registeredAutoFetchRanges) {
        if (range->slaveId != slaveId) continue;
        for (const auto& r : glasket->getRegisters(range->registerType, slave))
            if (r && r->address && range->contains(*r->address)) r->value = nullptr;
        const std::string id = glasket->getRangeIdentifier(*range);
        if (auto it = _registerDecodedFormattedCache.find(id);
            it != _registerDecodedFormattedCache.end())
            it->second.clear();
        if (auto it = _registerDecodedUnformattedCache.find(id);
            it != _registerDecodedUnformattedCache.end())
            it->second.clear();
        _registerRawCache.erase(id);
        std::erase_if(_decodeFaults, [&](const auto& f) { return f.first.starts_with(id + "@"); });
        range->rawResponse.reset();
        range->decodedResponse.reset();
    }
}

void Garvest::_handleClientState() {
    // Only a successful data pass resets the counter (in the polling loop): a connection alone
    // proves nothing about a device that accepts connections but does not answer.
    if (clientState == ConnectionState::CONNECTED) {
        _loopInterval = LOOP_INTERVAL_OPERATION;
        if (_reconnectCounter >= MAX_RECONNECTION) {
            // Reconnected out of an error: the error stands until a pass delivers data, which
            // the shorter pause lets come at once.
            clientState = ConnectionState::CONNECTION_ERROR;
        } else {
            clientState = ConnectionState::NORMAL_OPERATION;
            _eventLogger->debug("Client is in normal operation.");
        }
    } else if (_reconnectCounter >= MAX_RECONNECTION &&
               clientState != ConnectionState::CONNECTION_ERROR) {
        disconnect();
        resetRegisters();
        _loopInterval = LOOP_INTERVAL_RECONNECT;
        clientState = ConnectionState::CONNECTION_ERROR;
        _eventLogger->debug("Client error detected.");
    }
}

asio::awaitable<bool> Garvest::connect() {
    auto attempt = _client->connect();
    const bool result = co_await std::move(attempt);
    if (result) {
        clientState = ConnectionState::CONNECTED;
        _eventLogger->info("Modbus device successfully connected on: %s.", _getHost());
    } else {
        clientState = ConnectionState::NOT_CONNECTED;
        _eventLogger->info("Modbus device not connected connected. Try #%i", _reconnectCounter);
    }
    co_return result;
}

bool Garvest::disconnect() {
    if (_client->connected()) {
        _client->close();
        clientState = ConnectionState::NOT_CONNECTED;
        _eventLogger->info("Modbus device successfully disconnected on: %s.", _getHost());
    }
    return SUCCESS;
}

bool Garvest::PassAnswers::answered(int slaveId) const {
    return std::any_of(slaves.begin(), slaves.end(),
                       [slaveId](const auto& s) { return s.first == slaveId && s.second; });
}

bool Garvest::PassAnswers::complete() const {
    return linkUp &&
           std::all_of(slaves.begin(), slaves.end(), [](const auto& s) { return s.second; });
}

bool Garvest::PassAnswers::usable() const {
    return linkUp && (slaves.empty() || std::any_of(slaves.begin(), slaves.end(),
                                                    [](const auto& s) { return s.second; }));
}

asio::awaitable<Garvest::PassAnswers> Garvest::_fetchReadPentriks(Pentriks pentriks) {
    PassAnswers answers{.linkUp = true, .slaves = {}};
    auto slaveOf = [&answers](int slaveId) -> bool& {
        for (auto& [id, answered] : answers.slaves)
            if (id == slaveId) return answered;
        return answers.slaves.emplace_back(slaveId, true).second;
    };
    std::vector<std::optional<std::vector<std::uint16_t>>> words(pentriks.size());
    for (std::size_t i = 0; i < pentriks.size(); ++i) {
        const auto& range = pentriks[i];
        bool& answered = slaveOf(range->slaveId);
        if (!answered) continue;
        auto read =
            fetch(range->startAddress, range->elements, range->slaveId, range->registerType);
        auto result = co_await std::move(read);
        if (!result) {
            range->rawResponse.reset();
            answered = false;
            continue;
        }
        words[i] = std::move(result->registers);
    }
    for (std::size_t i = 0; i < pentriks.size(); ++i) {
        const auto& range = pentriks[i];
        if (!words[i] || !answers.answered(range->slaveId)) continue;
        _registerRawCache.insert_or_assign(glasket->getRangeIdentifier(*range), *words[i]);
        range->rawResponse = std::move(words[i]);
    }
    co_return answers;
}

asio::awaitable<std::optional<ReadRegistersResponse>> Garvest::_readRegisters(
    int registerAddress, int elements, int slaveId, RegisterType registerType) {
    std::exception_ptr error;
    try {
        if (!_client) throw std::runtime_error("the Modbus client has not been created");
        std::optional<ReadResult> result;
        if (registerType == RegisterType::HOLDING_REGISTER) {
            auto read = _client->readHoldingRegisters(registerAddress, elements, slaveId);
            result = co_await std::move(read);
        } else if (registerType == RegisterType::INPUT_REGISTER) {
            auto read = _client->readInputRegisters(registerAddress, elements, slaveId);
            result = co_await std::move(read);
        } else {
            co_return std::nullopt;
        }
        if (const auto* reply = std::get_if<ExceptionResponse>(&*result))
            throw ModbusException(reply->text());
        co_return std::get<ReadRegistersResponse>(std::move(*result));
    } catch (...) {
        error = std::current_exception();
    }
    const auto failure = requestFailure(error);
    if (!failure) std::rethrow_exception(error);
    _eventLogger->warning("Fetch failed with reason: %s.", *failure);
    co_return std::nullopt;
}

asio::awaitable<std::optional<WriteMultipleRegistersResponse>> Garvest::_writeRegisters(
    int registerAddress, std::vector<std::uint16_t> values, int slaveId) {
    std::exception_ptr error;
    try {
        if (!_client) throw std::runtime_error("the Modbus client has not been created");
        auto write = _client->writeRegisters(registerAddress, std::move(values), slaveId);
        const WriteResult result = co_await std::move(write);
        if (const auto* reply = std::get_if<ExceptionResponse>(&result))
            throw ModbusException(reply->text());
        co_return std::get<WriteMultipleRegistersResponse>(result);
    } catch (...) {
        error = std::current_exception();
    }
    const auto failure = requestFailure(error);
    if (!failure) std::rethrow_exception(error);
    _eventLogger->warning("Write failed with reason: %s.", *failure);
    co_return std::nullopt;
}

asio::awaitable<Garvest::RegisterPtr> Garvest::fetchElement(RegisterPtr modbusRegister,
                                                            RegisterType registerType,
                                                            std::optional<int> slaveId) {
    if (!modbusRegister || !modbusRegister->address || !modbusRegister->lengthInBytes) {
        throw std::invalid_argument("fetchElement needs a register with an address and a length");
    }
    auto range = std::make_shared<Pentrik>(Pentrik{.startAddress = *modbusRegister->address,
                                                   .elements = *modbusRegister->lengthInBytes / 2,
                                                   .slaveId = slaveId.value_or(glasket->slaveId()),
                                                   .registerType = registerType});
    if (!_client->connected()) co_return nullptr;
    auto read = _fetchReadPentriks({range});
    if (!(co_await std::move(read)).complete()) co_return nullptr;
    _decodeRangeSingleElement(*range, *modbusRegister);
    co_return modbusRegister;
}

void Garvest::decodeValue(const ModbusDecoderWrapper& decoder, ModbusRegister& r,
                          RegisterValue& decoded) {
    const auto read = decoder.getDecodeMethod(r.dataType);
    if (!read)
        throw std::invalid_argument("register at " + std::to_string(r.address.value_or(-1)) +
                                    " has no decode operation for its data type");
    const auto type = *r.dataType;
    if (type == ModbusTypes::BYTES || type == ModbusTypes::STRING) {
        const int length = r.lengthInBytes.value_or(0);
        decoded = (*read)(static_cast<std::size_t>(std::max(length, 0)));
        auto bytes = decoded.get_binary();  // copy: the decoded value keeps every byte
        if (type == ModbusTypes::BYTES) {
            if (length % 2 == 1) {
                while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
            }
            r.value = RegisterValue::binary(std::move(bytes));
        } else {
            while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
            std::string text(bytes.begin(), bytes.end());
            requireUtf8(text);
            r.value = std::move(text);
        }
        return;
    }
    decoded = (*read)();
    r.value = r.formatSpecifier(decoded);
}

void Garvest::_decodeReadPentriks(const Pentriks& pentriks) {
    for (const auto& range : pentriks) {
        if (!range->rawResponse || range->rawResponse->empty()) continue;
        const ModbusDecoderWrapper decoder =
            decoderOver(*range->rawResponse, _byteOrder, _wordOrder);
        Pentrik::DecodedValues formatted;
        Pentrik::DecodedValues unformatted;
        const auto registers =
            glasket->getRegisters(range->registerType, std::to_string(range->slaveId));
        formatted.reserve(registers.size());
        unformatted.reserve(registers.size());
        const std::string id = glasket->getRangeIdentifier(*range);
        RegisterValue decoded;
        for (const auto& r : registers) {
            if (!r || !r->address || !range->contains(*r->address)) continue;
            try {
                decodeValue(decoder, *r, decoded);
                _decodeFaults.erase(decodeFaultKey(id, *r->address));
            } catch (const std::exception& e) {
                // One bad register (a text that is not UTF-8, a value its formatter refuses)
                // must not end the polling: its field reads empty until it decodes again.
                _reportDecodeFault(id, *r->address, e.what());
                r->value = nullptr;
                decoded = nullptr;
            }
            formatted.insert_or_assign(*r->address, r->value);
            unformatted.insert_or_assign(*r->address, std::move(decoded));
        }
        range->decodedResponse = std::move(formatted);
        if (_eventLogger->isEnabledFor(framework::LogLevel::Debug)) {
            _eventLogger->debug("Decoding success: %s", toText(*range));
        }
        merge(_registerDecodedUnformattedCache.at(id), unformatted);
        merge(_registerDecodedFormattedCache.at(id), *range->decodedResponse);
    }
}

std::string Garvest::decodeFaultKey(const std::string& rangeId, int address) {
    return rangeId + "@" + std::to_string(address);
}

void Garvest::_reportDecodeFault(const std::string& rangeId, int address, std::string_view cause) {
    const auto [it, inserted] = _decodeFaults.try_emplace(decodeFaultKey(rangeId, address), cause);
    if (!inserted) {
        if (it->second == cause) return;
        it->second = cause;
    }
    _eventLogger->warning("Decoding of register %i (%s) failed, its value is emptied: %s", address,
                          rangeId, cause);
}

void Garvest::_decodeRangeSingleElement(const Pentrik& pentrik, ModbusRegister& modbusRegister) {
    const std::string id = glasket->getRangeIdentifier(pentrik);
    if (!_registerDecodedUnformattedCache.contains(id)) {
        _registerDecodedUnformattedCache[id];
        _registerDecodedFormattedCache[id];
    }
    if (!pentrik.rawResponse || pentrik.rawResponse->empty()) return;
    const ModbusDecoderWrapper decoder = decoderOver(*pentrik.rawResponse, _byteOrder, _wordOrder);
    RegisterValue decoded;
    decodeValue(decoder, modbusRegister, decoded);
    const int address = modbusRegister.address.value_or(pentrik.startAddress);
    _registerDecodedUnformattedCache[id].insert_or_assign(address, std::move(decoded));
    _registerDecodedFormattedCache[id].insert_or_assign(address, modbusRegister.value);
}

asio::awaitable<bool> Garvest::getData(Pentriks pentriks) {
    auto pass = _pollPass(std::move(pentriks));
    co_return (co_await std::move(pass)).complete();
}

asio::awaitable<Garvest::PassAnswers> Garvest::_pollPass(Pentriks pentriks) {
    PassAnswers answers;
    if (_client->connected()) {
        auto fetched = _fetchReadPentriks(pentriks);
        answers = co_await std::move(fetched);
    }
    if (!answers.usable()) {
        _eventLogger->warning("Data processing failed.");
        co_return answers;
    }
    // A silent slave keeps its last values until the polling loop empties them.
    std::erase_if(pentriks,
                  [&answers](const PentrikPtr& r) { return !answers.answered(r->slaveId); });
    _decodeReadPentriks(pentriks);
    if (clientState != ConnectionState::NORMAL_OPERATION)
        clientState = ConnectionState::NORMAL_OPERATION;
    if (_dataLogger->isEnabledFor(framework::LogLevel::Debug)) _dataLogger->debug(dataLogText());
    _eventLogger->debug("Data processing was successfully.");
    co_return answers;
}

std::string Garvest::dataLogText() const {
    std::string text;
    bool first = true;
    for (const auto& [id, values] : _registerDecodedFormattedCache) {
        for (const auto& [address, value] : values) {
            if (!first) text += ';';
            first = false;
            text += framework::valueText(value);
        }
    }
    return text;
}

std::vector<std::string> Garvest::dataLogColumns() const {
    // The order in which the data passes first store the addresses: cache entries in range
    // order, and within one, the registers of each of its ranges in the hub's order.
    framework::OrderedMap<std::string, framework::OrderedMap<int, std::string>> columns;
    for (const auto& [id, values] : _registerDecodedFormattedCache) columns[id];
    for (const auto& range : _registeredAutoFetchRanges) {
        const std::string rangeId = glasket->getRangeIdentifier(*range);
        auto& names = columns[rangeId];
        const std::string slave = std::to_string(range->slaveId);
        const auto registers = glasket->getRegisters(range->registerType, slave);
        const auto ids = glasket->getIds(range->registerType, slave);
        for (std::size_t i = 0; i < registers.size(); ++i) {
            const auto& r = registers[i];
            if (!r || !r->address || !range->contains(*r->address)) continue;
            if (names.contains(*r->address)) continue;
            names.insert_or_assign(*r->address, rangeId + std::string(Glasket::DELIMITER) +
                                                    registerName(ids, i, *r->address));
        }
    }
    std::vector<std::string> flat;
    for (const auto& [id, names] : columns)
        for (const auto& [address, name] : names) flat.push_back(name);
    return flat;
}

bool Garvest::resetRegisters() {
    glasket->resetRegisters();
    // The caches and the ranges' responses go with the registers: after an outage nothing may
    // still show the last reading as if it were current.
    for (auto& [id, values] : _registerDecodedFormattedCache) values.clear();
    for (auto& [id, values] : _registerDecodedUnformattedCache) values.clear();
    _registerRawCache.clear();
    _decodeFaults.clear();
    for (const auto& range : _registeredAutoFetchRanges) {
        range->rawResponse.reset();
        range->decodedResponse.reset();
    }
    _eventLogger->debug("Data reset was successfully.");
    return SUCCESS;
}

std::shared_ptr<framework::AsyncEvent> Garvest::subscribeDataEvent(std::optional<int> slaveId) {
    auto event = std::make_shared<framework::AsyncEvent>(loop_);
    _newDataSubscribers.push_back({slaveId, event});
    return event;
}

Garvest::RegisterPtr Garvest::getElement(std::string_view name, RegisterType registerType,
                                         std::string_view slaveId) const {
    return glasket->getElement(name, registerType, slaveId);
}

const RegisterValue& Garvest::getElementValue(std::string_view name, RegisterType registerType,
                                              std::string_view slaveId) const {
    const auto r = getElement(name, registerType, slaveId);
    if (!r) {
        throw std::out_of_range("no register " +
                                glasket->getUniqueIdentifier(name, registerType, slaveId));
    }
    return r->value;
}

}  // namespace utils
