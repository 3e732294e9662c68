#pragma once
// The process's message router. A record sent through it reaches every handler registered for
// its type, in this process and, through the mail office, in every other process of the device.
// No send names a destination and none returns a result.
//
// There is one Router per process, built by the process root on the process's loop and handed
// to the components that need it (through the constructor or the environment). It is not a
// global: tests run several process roots, each with its own router, in one OS process.
//
//   framework::Router router(loop);
//   router.registerHandler<PlugValuesMessage>([this](const PlugValuesMessage& m) { ... });
//   router.registerMailOffice(mailOffice, "AUXILIARY");
//   taskManager.registerTask("Mail-Processing-AUXILIARY", TaskManager::AsyncFunction(
//                                [&router] { return router.getMailProcessorLoop(); }));
//   router.send(ReadyToReceivePlugValuesMsg{});
//
// Delivery:
//   - send() returns at once; handlers run later, on the receiving process's loop, from the
//     mail processor (getMailProcessorLoop), one record at a time, in the order the records
//     reached the process, and for one record in the order the handlers were registered.
//   - Each receiving router gets its own copy, made at send time (this router's handlers share
//     one copy; the sender may change or drop its record right after send). A copy shares what
//     the record's shared_ptr fields point to with every handler: a handler that needs to
//     change such an object changes a copy of its own, never the one it received.
//   - Records sent before registerMailOffice reach this router's handlers only; handlers
//     registered before it also receive what other processes send once it is registered.
//   - A handler receives the records sent after it was registered.
//   - An exception from a handler is logged with the record's type name; delivery goes on with
//     the next handler and the next record.
// Handlers stay registered for the router's life. Use a router from its loop's thread only.

#include "framework/messaging/Record.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace framework {

class Loop;
class MailOffice;
namespace detail {
class RouterCore;
}

class Router {
  public:
    explicit Router(Loop& loop);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // From now on every record of type T sent in the device is handed to `handler` here.
    template <IsRecord T>
    void registerHandler(std::type_identity_t<std::function<void(const T&)>> handler) {
        if (!handler) throw std::invalid_argument("Router::registerHandler: empty handler");
        addHandler(recordType<T>(), [h = std::move(handler)](const void* record) {
            h(*static_cast<const T*>(record));
        });
    }

    // Like registerHandler, for the records of type T that this router itself sends (requests
    // meant for a service of the sending process, e.g. its file writer).
    template <IsRecord T>
    void registerLocalHandler(std::type_identity_t<std::function<void(const T&)>> handler) {
        addLocalHandler(recordType<T>(), [h = std::move(handler)](const void* record) {
            h(*static_cast<const T*>(record));
        });
    }

    // Delivers a copy of `record` to every handler of its type in the device.
    template <class T>
    void send(T&& record) {
        using R = std::remove_cvref_t<T>;
        static_assert(IsRecord<R>, "Router::send takes records described with FW_RECORD");
        const RecordType& type = recordType<R>();
        if (!wanted(type)) return;
        post(type, std::make_shared<const R>(std::forward<T>(record)));
    }

    // Registers this router at the device's mail office under the process name. Once only.
    void registerMailOffice(MailOffice& office, std::string processName);

    // Delivers the mail that reaches this router for as long as it runs; run it as the task
    // "Mail-Processing-<process>". Only one may run at a time.
    boost::asio::awaitable<void> getMailProcessorLoop();

    Loop& loop() const;
    // Empty until registerMailOffice.
    const std::string& processName() const;

  private:
    using ErasedHandler = std::function<void(const void*)>;
    void addHandler(const RecordType& type, ErasedHandler handler);
    void addLocalHandler(const RecordType& type, ErasedHandler handler);
    bool wanted(const RecordType& type) const;
    void post(const RecordType& type, std::shared_ptr<const void> record);

    std::shared_ptr<detail::RouterCore> core_;
};

}  // namespace framework
