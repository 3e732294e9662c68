// OCPP-J frames from the central system into the charger's protocol: CALLs of every action
// (built into request records) and answers to a call the charger made. The input's first line
// names the action of that call; in the frame after it, the text "#" stands for the call's
// unique id, so answers reach the open call.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "ocpp/ocpp16/model/HeartbeatRequest.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

namespace {

class Transport : public net::WebSocketClientProtocol::Transport {
 public:
  void sendMessage(std::string payload, bool) override { last = std::move(payload); }
  void sendClose(std::optional<int>, std::string) override { open = false; }
  void dropConnection() override { open = false; }
  bool isOpen() const override { return open; }

  bool open = true;
  std::string last;
};

std::string withId(std::string_view frame, const std::string& id) {
  const std::string token = "\"#\"";
  std::string out;
  for (size_t at = 0;;) {
    const size_t hit = frame.find(token, at);
    if (hit == std::string_view::npos) return out.append(frame.substr(at));
    out.append(frame.substr(at, hit - at)).append("\"" + id + "\"");
    at = hit + token.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static framework::Loop loop{framework::Loop::Mode::Virtual};
  static const auto type = std::make_shared<ocpp::OcppJsonProtocol::Type>(loop);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view action = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view frame = newline == std::string_view::npos ? input : input.substr(newline + 1);

  auto transport = std::make_shared<Transport>();
  auto protocol = std::static_pointer_cast<ocpp::OcppJsonProtocol>(type->buildProtocol());
  protocol->attach(transport, {});
  std::string id = "no call";
  if (!action.empty()) {
    auto request = std::make_shared<ocpp::HeartbeatRequest>();
    *request->find("Action") = std::string(action);
    // The call's caller takes its answer or its failure (a CALLERROR, the closed link).
    framework::Deferred answer;
    answer.addErrback([](const framework::Failure&) {});
    protocol->call(request, answer, 30);
    const auto sent = nlohmann::ordered_json::parse(transport->last, nullptr, false);
    if (sent.is_array() && sent.size() == 4) id = sent[1].get<std::string>();
  }
  const std::string text = withId(frame, id);
  protocol->onMessage(text, false);
  // What the frame log would show of it.
  const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) (void)ocpp::OcppJsonProtocol::maskForLog(parsed);
  protocol->onClose(false, std::nullopt, "end of input");
  loop.io().poll();
  loop.io().restart();
  return 0;
}
