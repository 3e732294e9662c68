/*
 * Sends the built response and ends the session through the entity. SendTxMessage empties both
 * message slots after an attempt, so a built response is tried once. Abort finalizes at once only
 * between requests; inside one it sets flags that hold the response back until the request has
 * been processed.
 */
#include "vehiclestack/VQRXProtocol.hpp"

#include <cstdio>


VQRXProtocol::VQRXProtocol(VV2GEnvironment* entity, VEnvironment* env) : env(env), entity(entity) {
  sessionVersion = V2GVersion{V2GProtocolFromNamespace(entity->GetTargetNamespace()), entity->GetTargetVersionMajor(),
                              entity->GetTargetVersionMinor()};
}

bool VQRXProtocol::SendTxMessage() {
  // A held-back response, or none built, counts as success, so callers do not take it for a failed
  // send.
  if (suppressTx || tx.rootElementId == QRXExiElement::kEmpty) return true;
  const bool sent = entity->SendQRXMessage(tx, nullptr);
  rx.rootElementId = QRXExiElement::kEmpty;
  tx.rootElementId = QRXExiElement::kEmpty;
  scratchCount = 0;
  return sent;
}

void VQRXProtocol::FinalizeProtocol(bool indicate, bool resetSlac) {
  finished = true;
  entity->OnProtocolFinished(sessionId, indicate, resetSlac);
}

void VQRXProtocol::Abort(bool resetSlac) {
  if (inMessage) {
    finished = true;
    suppressTx = true;
    abortResetSlac = resetSlac;
    abortedInMessage = true;
    return;
  }
  FinalizeProtocol(true, resetSlac);
  abortResetSlac = false;
}

void VQRXProtocol::ErrorMessage(const char* text) const {
  if (env) env->Write(1, text, 0);
}

void VQRXProtocol::InvalidEnumMessage(const char* enumName, const char* value) const {
  char text[100];
  std::snprintf(text, sizeof(text), "Invalid enum value \"%s\" for enum \"%s\", value not set!", value ? value : "",
                enumName);
  ErrorMessage(text);
}
