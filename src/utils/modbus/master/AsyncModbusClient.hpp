#pragma once
// An asynchronous Modbus master for one link (a TCP connection or a serial line). Requests
// complete with the device's answer or its exception reply; failures of the link or the
// exchange are thrown: ConnectionException (not connected, link lost), TimeoutError (no answer
// in time), ModbusIOException (malformed answer), ParameterException (request out of range).
// Cancelling the awaiting coroutine abandons the request.

#include "utils/modbus/master/ModbusPdu.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

namespace utils {

class AsyncModbusClient {
  public:
    virtual ~AsyncModbusClient() = default;

    // Opens the link; true when it is open (also when it already was). Never throws for a link
    // that cannot be opened.
    virtual boost::asio::awaitable<bool> connect() = 0;
    virtual bool connected() const = 0;
    // Closes the link at once; requests in flight fail with ConnectionException.
    virtual void close() = 0;

    virtual boost::asio::awaitable<ReadResult> readHoldingRegisters(int address, int count,
                                                                    int slave) = 0;
    virtual boost::asio::awaitable<ReadResult> readInputRegisters(int address, int count,
                                                                  int slave) = 0;
    virtual boost::asio::awaitable<WriteResult> writeRegisters(int address,
                                                               std::vector<std::uint16_t> values,
                                                               int slave) = 0;
};

}  // namespace utils
