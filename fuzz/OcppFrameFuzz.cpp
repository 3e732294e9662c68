// OCPP-J frames from the central system into the charger's protocol: CALLs of every action
// (built into request records) and answers to a call the charger made. The input's first line
// names the action of that call; in the frame after it, the text "#" stands for the call's
// unique id, so answers reach the open call. A frame nested deeper than the bound is never
// taken: the only answer it may get is a FormationViolation.

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/util/JsonParse.hpp"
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

// How deep the text's objects and arrays nest as far as the JSON library reads it.
size_t nesting(std::string_view text) {
  struct Depth : nlohmann::detail::json_sax_acceptor<nlohmann::ordered_json> {
    bool start_object(size_t) { return enter(); }
    bool start_array(size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    bool enter() {
      deepest = std::max(deepest, ++depth);
      return true;
    }
    bool leave() {
      --depth;
      return true;
    }
    size_t depth = 0, deepest = 0;
  } sax;
  nlohmann::ordered_json::sax_parse(text, &sax);
  return sax.deepest;
}

bool isFormationViolation(const std::string& sent) {
  const auto frame = nlohmann::ordered_json::parse(sent, nullptr, false);
  return frame.is_array() && frame.size() == 5 && frame[0] == 4 && frame[2] == "FormationViolation";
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
  transport->last.clear();
  protocol->onMessage(text, false);
  if (nesting(text) > framework::kJsonMaxDepth)
    FUZZ_CHECK(transport->last.empty() || isFormationViolation(transport->last));
  // What the frame log would show of it.
  const auto parsed = framework::parseJson<nlohmann::ordered_json>(text, false);
  if (!parsed.is_discarded()) (void)ocpp::OcppJsonProtocol::maskForLog(parsed);
  protocol->onClose(false, std::nullopt, "end of input");
  loop.io().poll();
  loop.io().restart();
  return 0;
}
