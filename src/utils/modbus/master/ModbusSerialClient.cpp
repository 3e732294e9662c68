#include "utils/modbus/master/ModbusSerialClient.hpp"

#include "framework/async/AsyncMutex.hpp"
#include "framework/async/Loop.hpp"
#include "framework/util/ValueText.hpp"
#include "utils/modbus/master/Crc16.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"

#include <fmt/format.h>
#include <boost/asio/read.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <termios.h>

#include <array>
#include <limits>

namespace utils {

namespace asio = boost::asio;

namespace {

constexpr std::size_t RTU_OVERHEAD = 3;  // unit id and CRC
constexpr std::size_t EXCEPTION_FRAME_LENGTH = 1 + EXCEPTION_PDU_LENGTH + 2;

}  // namespace

struct ModbusSerialClient::Impl : std::enable_shared_from_this<Impl> {
    Impl(framework::Loop& l, std::string p, int baud, int size, std::string par, int stop,
         ModbusSerialClientOptions o)
        : loop(l),
          port(std::move(p)),
          baudrate(baud),
          bytesize(size),
          parity(std::move(par)),
          stopbits(stop),
          options(o),
          serial(l.io()),
          line(l) {
        // 3.5 characters of 11 bits; above 19200 bit/s the fixed 1.75 ms of the RTU framing.
        silence = baudrate > 19200 || baudrate <= 0 ? 0.00175 : 3.5 * 11.0 / baudrate;
    }

    framework::Loop& loop;
    const std::string port;
    const int baudrate;
    const int bytesize;
    const std::string parity;
    const int stopbits;
    const ModbusSerialClientOptions options;
    asio::serial_port serial;
    framework::AsyncMutex line;
    double silence = 0.002;
    double lastActivity = -std::numeric_limits<double>::infinity();
    bool isOpen = false;

    void setOptions() {
        using asio::serial_port_base;
        serial.set_option(serial_port_base::baud_rate(static_cast<unsigned>(baudrate)));
        if (bytesize < 5 || bytesize > 8) throw std::invalid_argument("byte size outside 5 to 8");
        serial.set_option(serial_port_base::character_size(static_cast<unsigned>(bytesize)));
        if (parity == "N")
            serial.set_option(serial_port_base::parity(serial_port_base::parity::none));
        else if (parity == "E")
            serial.set_option(serial_port_base::parity(serial_port_base::parity::even));
        else if (parity == "O")
            serial.set_option(serial_port_base::parity(serial_port_base::parity::odd));
        else
            throw std::invalid_argument("parity is not N, E or O");
        if (stopbits == 1)
            serial.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
        else if (stopbits == 2)
            serial.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::two));
        else
            throw std::invalid_argument("stop bits not 1 or 2");
        serial.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none));
    }

    bool open() {
        if (isOpen) return true;
        try {
            serial.open(port);
            setOptions();
        } catch (const std::exception&) {
            boost::system::error_code ignored;
            serial.close(ignored);
            return false;
        }
        isOpen = true;
        return true;
    }

    void shut() {
        isOpen = false;
        boost::system::error_code ignored;
        serial.close(ignored);
    }

    // One exchange: the request PDU out, the answer PDU of `answerLength` bytes (or an
    // exception answer) back.
    asio::awaitable<std::vector<std::uint8_t>> request(int slave, std::vector<std::uint8_t> pdu,
                                                       std::size_t answerLength) {
        const std::uint8_t unit = unitId(slave);
        if (!isOpen) throw ConnectionException(fmt::format("Serial port {} is not open", port));
        auto lock = line.lock();
        auto guard = co_await std::move(lock);
        if (!isOpen) throw ConnectionException(fmt::format("Serial port {} is not open", port));

        const double wait = lastActivity + silence - loop.monotonic();
        if (wait > 0) co_await loop.sleep(wait);

        std::vector<std::uint8_t> frame;
        frame.reserve(pdu.size() + RTU_OVERHEAD);
        frame.push_back(unit);
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        const std::uint16_t crc = crc16Modbus(frame);
        frame.push_back(static_cast<std::uint8_t>(crc & 0xff));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));

        // Whatever arrived since the last exchange (a late answer) belongs to no request.
        ::tcflush(serial.native_handle(), TCIFLUSH);

        struct Exchange {
            bool timedOut = false;
        };
        auto exchange = std::make_shared<Exchange>();
        std::weak_ptr<Impl> weak = weak_from_this();
        auto timer = loop.callLater(options.timeout, [weak, exchange] {
            exchange->timedOut = true;
            if (auto self = weak.lock()) {
                boost::system::error_code ignored;
                self->serial.cancel(ignored);
            }
        });
        struct CancelOnExit {
            framework::DelayedCall& call;
            ~CancelOnExit() { call.cancel(); }
        } cancelOnExit{timer};

        const std::uint8_t exceptionCode = pdu[0] | FunctionCode::EXCEPTION_OFFSET;
        const std::size_t regularLength = 1 + answerLength + 2;
        std::vector<std::uint8_t> in;
        in.reserve(regularLength);
        try {
            auto write = asio::async_write(serial, asio::buffer(frame), asio::use_awaitable);
            co_await std::move(write);
            std::array<std::uint8_t, 256> chunk{};
            for (;;) {
                const std::size_t want =
                    in.size() < 2
                        ? 2
                        : (in[1] == exceptionCode ? EXCEPTION_FRAME_LENGTH : regularLength);
                if (in.size() >= want) break;
                auto read = serial.async_read_some(
                    asio::buffer(chunk.data(), std::min(want - in.size(), chunk.size())),
                    asio::use_awaitable);
                const std::size_t n = co_await std::move(read);
                in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            }
        } catch (const boost::system::system_error& e) {
            lastActivity = loop.monotonic();
            if (e.code() == asio::error::operation_aborted) {
                if (exchange->timedOut) {
                    throw TimeoutError(
                        fmt::format("No answer from slave {} on {} within {} seconds", slave, port,
                                    framework::floatText(options.timeout)));
                }
                throw;  // the caller was cancelled
            }
            shut();
            throw ConnectionException(fmt::format("Serial port {} failed: {}", port, e.what()));
        }
        lastActivity = loop.monotonic();

        const std::size_t n = in.size();
        const std::uint16_t received = static_cast<std::uint16_t>(in[n - 2] | (in[n - 1] << 8));
        if (crc16Modbus(std::span<const std::uint8_t>(in.data(), n - 2)) != received) {
            throw ModbusIOException(
                fmt::format("answer from slave {} failed its CRC check", slave));
        }
        if (in[0] != unit) {
            throw ModbusIOException(
                fmt::format("answer from slave {} to a request to slave {}", in[0], slave));
        }
        co_return std::vector<std::uint8_t>(in.begin() + 1, in.end() - 2);
    }
};

ModbusSerialClient::ModbusSerialClient(framework::Loop& loop, std::string port, int baudrate,
                                       int bytesize, std::string parity, int stopbits,
                                       ModbusSerialClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(port), baudrate, bytesize, std::move(parity),
                                   stopbits, options)) {}

ModbusSerialClient::~ModbusSerialClient() {
    impl_->shut();
}

const std::string& ModbusSerialClient::port() const {
    return impl_->port;
}
int ModbusSerialClient::baudrate() const {
    return impl_->baudrate;
}
int ModbusSerialClient::bytesize() const {
    return impl_->bytesize;
}
const std::string& ModbusSerialClient::parity() const {
    return impl_->parity;
}
int ModbusSerialClient::stopbits() const {
    return impl_->stopbits;
}

asio::awaitable<bool> ModbusSerialClient::connect() {
    co_return impl_->open();
}

bool ModbusSerialClient::connected() const {
    return impl_->isOpen;
}

void ModbusSerialClient::close() {
    impl_->shut();
}

asio::awaitable<ReadResult> ModbusSerialClient::readHoldingRegisters(int address, int count,
                                                                     int slave) {
    auto impl = impl_;
    auto pdu = readRegistersRequest(FunctionCode::READ_HOLDING_REGISTERS, address, count);
    const auto answer =
        co_await impl->request(slave, std::move(pdu), readRegistersResponseLength(count));
    co_return parseReadRegistersResponse(FunctionCode::READ_HOLDING_REGISTERS, count, answer);
}

asio::awaitable<ReadResult> ModbusSerialClient::readInputRegisters(int address, int count,
                                                                   int slave) {
    auto impl = impl_;
    auto pdu = readRegistersRequest(FunctionCode::READ_INPUT_REGISTERS, address, count);
    const auto answer =
        co_await impl->request(slave, std::move(pdu), readRegistersResponseLength(count));
    co_return parseReadRegistersResponse(FunctionCode::READ_INPUT_REGISTERS, count, answer);
}

asio::awaitable<WriteResult> ModbusSerialClient::writeRegisters(int address,
                                                                std::vector<std::uint16_t> values,
                                                                int slave) {
    auto impl = impl_;
    auto pdu = writeMultipleRegistersRequest(address, values);
    const auto answer =
        co_await impl->request(slave, std::move(pdu), WRITE_MULTIPLE_RESPONSE_LENGTH);
    co_return parseWriteMultipleRegistersResponse(answer);
}

}  // namespace utils
