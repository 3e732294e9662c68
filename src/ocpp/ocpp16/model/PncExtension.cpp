#include "ocpp/ocpp16/model/PncExtension.hpp"

namespace ocpp {

namespace {
class NoPncExtension final : public PncExtension {
  public:
    std::optional<nlohmann::ordered_json> getPnCMessageIdFormPayload(
        const nlohmann::ordered_json&) const override {
        return std::nullopt;
    }
    const RecordClass* findIncomingPnc(std::string_view) const override { return nullptr; }
};
}  // namespace

const PncExtension& PncExtension::none() noexcept {
    static const NoPncExtension extension;
    return extension;
}

}  // namespace ocpp
