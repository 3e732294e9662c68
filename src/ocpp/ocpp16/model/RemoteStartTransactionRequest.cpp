#include "ocpp/ocpp16/model/RemoteStartTransactionRequest.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"

#include <memory>

namespace ocpp {

const RemoteStartTransactionRequest::ChargingProfile* RemoteStartTransactionRequest::profile()
    const {
    return chargingProfile().tryAs<ChargingProfile>();
}

void RemoteStartTransactionRequest::setBody(const Json& params) {
    _setBody(params);
    // Anything but a map stays as received: the handler refuses it.
    if (!params.is_object()) return;
    const auto found = params.find("chargingProfile");
    if (found == params.end() || !found->is_object()) return;
    ChargingProfile read;
    read.setBody(*found);
    chargingProfile() = std::move(read);
}

void RemoteStartTransactionRequest::readBody(JsonReader& reader) {
    if (reader.peek() != JsonReader::Kind::Object) {
        setBody(reader.json());
        return;
    }
    reader.beginObject();
    std::size_t next = 0;
    for (std::string_view key; reader.nextKey(key);) {
        if (JsonReader::isKey(key, "chargingProfile") &&
            reader.peek() == JsonReader::Kind::Object) {
            auto made = std::make_unique<ChargingProfile>();
            ChargingProfile& read = *made;
            chargingProfile() = Value(std::unique_ptr<Node>(std::move(made)));
            read.readBody(reader);
        } else {
            readField(key, reader, next);
        }
    }
}

}  // namespace ocpp
