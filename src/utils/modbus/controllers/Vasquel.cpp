/*
 * Implements a transaction controller whose only activity is an on-demand read through the serial
 * client; the transaction calls have empty bodies, and ambrelReady just stores what it is given.
 */
#include "utils/modbus/controllers/Vasquel.hpp"

#include "utils/modbus/client/Tarmond.hpp"

namespace utils {

namespace {

// GCC 12 sees Asio's frame allocator (aligned allocation, then free) as a new/free mismatch here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<void> fetchOnce(std::shared_ptr<Tarmond> client) {
    auto pass = client->getData(client->hub()->ranges());
    const bool fetched = co_await std::move(pass);
    (void)fetched;
}
#pragma GCC diagnostic pop

}  // namespace

Vasquel::Vasquel(const std::string&, std::shared_ptr<Tarmond> client) : _client(std::move(client)) {}

Vasquel::~Vasquel() = default;

void Vasquel::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) {
    _cpc = &cpc;
    _plugs = plugs;
}

void Vasquel::startMidTransaction(const domain::MidTransactionStart&) {}

void Vasquel::stopMidTransaction(std::optional<double>, std::optional<std::string>) {}

domain::EichrechtTransactionDataPtr Vasquel::getMidTransactionInfo() {
    return nullptr;
}

boost::asio::awaitable<void> Vasquel::initEastronMeter() {
    co_return;
}

// Not a coroutine itself: it returns the awaitable of one of two coroutines. fetchOnce receives
// its own copy of the client pointer, so the client stays alive for the whole pass.
boost::asio::awaitable<void> Vasquel::fetchData() {
    if (!_client) return initEastronMeter();
    return fetchOnce(_client);
}

}  // namespace utils
