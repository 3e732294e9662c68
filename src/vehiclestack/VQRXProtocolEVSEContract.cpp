// Schedules, sales tariffs, the attached signature and the contract authentication of
// Plug & Charge (AuthorizationRes, signature checks against the contract key).

#include <cstring>

#include "vehiclestack/VQRXProtocolEVSE.hpp"

// Resolves a signature reference to the body being checked. Only '#' followed by exactly that
// body's Id is accepted: for the Id "id1" the uri "#id1" of length 4 matches, while "id1" and
// "#id2" return 1.
uint8_t VQRXProtocolEVSE_Dereference(void* userData, const void*& element, uint16_t& elementId,
                                     uint16_t& schemaSelector, const char* uri, uint16_t uriLength) {
  auto* self = static_cast<VQRXProtocolEVSE*>(userData);
  // The length is tested before uri[0] is read, and a null verifyBody means that no check is
  // running.
  if (!self->verifyBody || !uri || uriLength < 1 || uri[0] != '#') return 1;
  if (uriLength - 1 != self->verifyIdLength || std::memcmp(uri + 1, self->verifyId, self->verifyIdLength) != 0)
    return 1;
  self->verifyBodyReferenced = true;
  element = self->verifyBody;
  elementId = self->verifyBodyId;
  schemaSelector = 3;
  return 0;
}

uint8_t VQRXProtocolEVSE_PublicKey(void* userData, const uint8_t*& key, uint16_t& keyLength, uint8_t) {
  auto* self = static_cast<VQRXProtocolEVSE*>(userData);
  if (self->contractPublicKey.size() == 0) return 1;
  key = self->contractPublicKey.data();
  keyLength = static_cast<uint16_t>(self->contractPublicKey.size());
  return 0;
}

bool VQRXProtocolEVSE::AddPMaxSchedule(uint64_t, uint8_t tupleId, uint32_t start, int32_t duration, double pMax) {
  const bool din = V2GVersionRunsDin(sessionVersion);
  const double bound = din ? 32767.0 : 32767000.0;
  // The negated form also refuses NaN, for which both comparisons are false. A pMax of 40000 is
  // refused for DIN and accepted for ISO.
  if (!(pMax >= -bound - 1 && pMax <= bound)) {
    // Brought into the int32_t range before the cast, which is undefined for a double outside it.
    const int32_t shown = pMax != pMax ? 0 : pMax > 2147483647.0 ? 2147483647 : pMax < -2147483648.0 ? INT32_MIN
                                                                                                   : static_cast<int32_t>(pMax);
    if (env)
      env->Write(1,
                 din ? "Error: Absolute value of PMax too big. For DIN it must be in range of -32768...+32767, current "
                       "value %i"
                     : "Error: Absolute value of PMax too big. For ISO it must be in range of -32768000...+32767000, "
                       "current value %i",
                 shown);
    return false;
  }
  if (din && pMax < -32768.0) return false;
  if (duration < 0) duration = -1;
  auto it = pmaxSchedules.find(tupleId);
  if (it != pmaxSchedules.end()) {
    auto& entries = it->second;
    if (entries.size() >= maxEntriesSAScheduleTuple) return false;
    // Finds the first entry that starts later, so equal starts keep their order of arrival: 1800
    // added to 0 and 3600 gives 0, 1800, 3600.
    auto at = std::upper_bound(entries.begin(), entries.end(), start,
                               [](uint32_t s, const PMaxScheduleEntry& e) { return s < e.start; });
    entries.insert(at, PMaxScheduleEntry{start, duration, pMax});
    return true;
  }
  // A new tuple needs a free place among three and room for at least its first entry.
  if (pmaxSchedules.size() >= 3 || maxEntriesSAScheduleTuple == 0) return false;
  pmaxSchedules[tupleId].push_back(PMaxScheduleEntry{start, duration, pMax});
  return true;
}

bool VQRXProtocolEVSE::AddSalesTariff(uint64_t, uint8_t tupleId, Exi_ISO_SalesTariffType* tariff) {
  if (salesTariffs.size() >= 3) return false;
  // Replaces the pointer of a tuple id that is already stored; nothing is copied or freed here.
  salesTariffs[tupleId] = tariff;
  return true;
}

bool VQRXProtocolEVSE::AddSignatureToMessage(const uint8_t* exi, uint16_t length) {
  // Lowered first, so that a failed call does not leave an earlier signature waiting to be
  // attached.
  signNextResponse = false;
  if (!exi || length == 0) return false;
  // Static, so calls must not overlap, and the next decode overwrites it. That is why the result
  // is copied into storedSignature.
  alignas(8) static uint8_t storage[sizeof(Exi_XMLSIG_SignatureType) + 1024];
  Exi_DecodeWorkspaceType ws{};
  if (Exi_InitDecodeWorkspace(&ws, exi, storage, length, sizeof(storage), 0) != EXI_E_OK) return false;
  ws.schemaSelector = 1;
  if (Exi_DecodeFragment(&ws) != EXI_E_OK || ws.rootElementId != Exi_XMLSIG_Signature_ElementId) return false;
  if (!storedSignature) storedSignature = std::make_unique<Exi_XMLSIG_SignatureType>();
  std::memcpy(static_cast<void*>(storedSignature.get()), ws.rootStructure, sizeof(Exi_XMLSIG_SignatureType));
  signNextResponse = true;
  return true;
}

bool VQRXProtocolEVSE::VerifySignature(const Exi_XMLSIG_SignatureType& signature, const void* body,
                                       uint16_t bodyElementId, const char* id, uint16_t idLength) {
  if (contractPublicKey.size() == 0) return false;
  // The callbacks get no arguments about the body, so it is passed to them through these fields.
  verifyBody = body;
  verifyBodyId = bodyElementId;
  verifyId = id;
  verifyIdLength = idLength;
  verifyBodyReferenced = false;
  const uint8_t r = XmlSecurity_ValidateExiSignature(&sigWorkspace, &signature);
  // The body is only borrowed, so the pointer is dropped before returning.
  verifyBody = nullptr;
  // Valid only as a signature over this body: one of its References names the body's Id.
  return r == XMLSEC_OK && verifyBodyReferenced;
}

bool VQRXProtocolEVSE::VerifyAuthorization(const Exi_ISO_V2G_Message& message) {
  if (!message.Header.Signature_isUsed) return false;
  const auto& req = message.Body.BodyElement.AuthorizationReq;
  if (!req.Id_isUsed) return false;
  return VerifySignature(message.Header.Signature, &req, Exi_ISO_AuthorizationReq_ElementId, req.Id.characters,
                         req.Id.charactersLen);
}

// Works out a code and a processing state from the challenge, certValidationState and the host's
// evseProcessing. A wrong challenge ends in mismatch, state 1 in ongoing, and the rest in
// finalStep. Later requests may omit the challenge once a signed one has been buffered.
int VQRXProtocolEVSE::GenerateAuthorizationRes(Exi_ISO_AuthorizationResType& res) {
  const Exi_ISO_V2G_Message* in = RxIso();
  const auto& req = in->Body.BodyElement.AuthorizationReq;
  const bool signedReq = in->Header.Signature_isUsed;
  int32_t fallback = 0;
  int32_t processingOut = evseProcessing;
  auto ongoing = [&] {
    evseProcessing = 1;
    processingOut = 1;
    fallback = 0;
  };
  auto mismatch = [&] {
    if (contractPayment) {
      // 14 is FAILED_ChallengeInvalid and 11, used below, FAILED_SignatureError in the ISO table.
      // Without contract payment the challenge does not matter.
      fallback = 14;
      processingOut = evseProcessing;
    } else {
      fallback = 0;
      processingOut = evseProcessing;
    }
  };
  auto finalStep = [&] {
    if (contractPayment) {
      if (certValidationState == 0) {
        fallback = 11;
        evseProcessing = 0;
        processingOut = 0;
      } else if (certValidationState == 2 && evseProcessing == 0) {
        bool ok;
        // The current request is checked if it is signed and has the challenge, otherwise the
        // buffered one.
        if (signedReq && req.GenChallenge_isUsed)
          ok = VerifyAuthorization(*in);
        else
          ok = authCopy && VerifyAuthorization(*authCopy);
        fallback = ok ? 0 : 11;
        processingOut = 0;
      } else {
        fallback = 0;
        processingOut = evseProcessing;
      }
    } else {
      fallback = 0;
      processingOut = evseProcessing;
    }
  };
  if (req.GenChallenge_isUsed) {
    const bool same = genChallengeLength != 0 && req.GenChallenge.bytesLen == genChallengeLength &&
                      std::memcmp(req.GenChallenge.bytes, genChallenge, genChallengeLength) == 0;
    if (!same) {
      mismatch();
    } else if (certValidationState == 1) {
      // Only the first signed request is kept; repeated ones do not replace it.
      if (signedReq && !authCopy) {
        authCopy = std::make_unique<Exi_ISO_V2G_Message>();
        std::memcpy(static_cast<void*>(authCopy.get()), in, sizeof(Exi_ISO_V2G_Message));
      }
      ongoing();
    } else {
      finalStep();
    }
  } else if (!authCopy) {
    mismatch();
  } else if (certValidationState == 1) {
    ongoing();
  } else {
    finalStep();
  }
  // The host's override is applied last, and Result judges the code that is really sent.
  const int32_t code = Code(fallback);
  res.ResponseCode = static_cast<Exi_ISO_responseCodeType>(code);
  res.EVSEProcessing = static_cast<Exi_ISO_EVSEProcessingType>(processingOut == 2 ? 2 : processingOut != 0 ? 1 : 0);
  return Result(code);
}
