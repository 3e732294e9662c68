/*
 * Creates and checks XML signatures over EXI-encoded elements, using SHA-256 digests and ECDSA. To
 * check one, it encodes SignedInfo, has a callback find each referenced element, compares the
 * digests and then verifies the signature value with a key from a second callback. To create one,
 * XmlSecurity_InitSigGenWorkspace must come first, then XmlSecurity_AddExiReference for each
 * element, then XmlSecurity_GenerateSignature. The encodings share one static buffer, so a busy
 * flag admits one operation at a time.
 */
#include "vehiclestack/XmlSecurity.hpp"

#include <cstring>
#include <new>

#include "vehiclestack/VCryptoModule.hpp"

const char* const XmlSecurity_CanonicalExi = "http://www.w3.org/TR/canonical-exi/";
const char* const XmlSecurity_EcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
const char* const XmlSecurity_Sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

uint8_t XmlSecurity_TempBuffer[XMLSEC_TEMP_BUFFER_SIZE];
uint8_t XmlSecurity_State = 0;
const XmlSecurity_ConfigType XmlSecurity_Config = {0};

namespace {

// Guards XmlSecurity_TempBuffer. A nested call, for example from inside the uriDereference
// callback, gets XMLSEC_E_BUSY and cannot overwrite the encoding still in use.
bool gBusy = false;

constexpr uint16_t kSelectorSignature = 1;

// Compares by stored length, because the characters carry no terminator. A mere prefix does not
// match.
template <std::size_t N>
bool equals(const Exi_String<N>& s, const char* text) {
  const size_t n = std::strlen(text);
  return s.charactersLen == n && std::memcmp(s.characters, text, n) == 0;
}

// Refuses text longer than the field and then leaves the field unchanged. No terminator is
// written; charactersLen alone marks the end.
template <std::size_t N>
bool assign(Exi_String<N>& s, const char* text, size_t n) {
  if (n > N) return false;
  std::memcpy(s.characters, text, n);
  s.charactersLen = static_cast<uint16_t>(n);
  return true;
}

// Holds the busy flag for one operation; cleared on every exit.
class Busy {
 public:
  Busy() : acquired_(!gBusy) { gBusy = true; }
  ~Busy() {
    // Only the holder clears the flag. If a refused nested call cleared it, the outer operation
    // would lose its hold on the buffer while still running.
    if (acquired_) gBusy = false;
  }
  bool acquired() const { return acquired_; }

 private:
  bool acquired_;
};

// Encodes `element` as a fragment into [buffer, buffer + size); 0 on failure.
uint16_t encodeFragment(const void* element, uint16_t elementId, uint16_t selector, uint8_t* buffer, uint16_t size) {
  // The element arrives untyped, so elementId and selector must match its real type. Since 0 means
  // failure, callers need no separate status.
  Exi_EncodeWorkspaceType ws;
  if (Exi_InitEncodeWorkspace(&ws, element, buffer, size, 0) != EXI_E_OK) return 0;
  ws.rootElementId = elementId;
  if (Exi_EncodeFragment(&ws, selector) != EXI_E_OK || Exi_FinalizeExiStream(&ws) != EXI_E_OK) return 0;
  return ws.bytesWritten;
}

// Writes 32 bytes to digest. The chain stops at the first step that does not return 0.
bool sha256(const uint8_t* data, uint16_t length, uint8_t* digest) {
  eslt_WorkSpaceSHA256 ws{};
  esl_initWorkSpaceHeader(&ws, sizeof(ws), 0);
  return esl_initSHA256(&ws) == 0 && esl_updateSHA256(&ws, length, data) == 0 && esl_finalizeSHA256(&ws, digest) == 0;
}

void initCodec() {
  Exi_InitMemory();
  Exi_Init(&Exi_Config);
}

}  // namespace

void XmlSecurity_InitMemory() {
  gBusy = false;
  XmlSecurity_State = 0;
}

// Also releases the busy flag, so it must not be called while an operation is running.
void XmlSecurity_Init(const XmlSecurity_ConfigType* /*config*/) {
  gBusy = false;
  initCodec();
  XmlSecurity_State = 1;
}

uint8_t XmlSecurity_InitSigValWorkspace(XmlSecurity_SigValWorkspaceType* ws, void* userData,
                                        XmlSecURIDereferenceFct uriDereference, XmlSecGetPublicKeyFct getPublicKey,
                                        uint32_t reserved1, uint32_t reserved2) {
  *ws = {userData, uriDereference, getPublicKey, reserved1, reserved2};
  return XMLSEC_OK;
}

// Works on decoded structures: elements are encoded afresh, so the result depends on their content
// and not on the received bytes. The first failed check decides the code returned.
uint8_t XmlSecurity_ValidateExiSignature(XmlSecurity_SigValWorkspaceType* ws, const Exi_XMLSIG_SignatureType* sig) {
  if (!ws || !sig) return XMLSEC_E_ALGORITHM;
  const Exi_XMLSIG_SignedInfoType& info = sig->SignedInfo;
  if (!equals(info.CanonicalizationMethod.Algorithm, XmlSecurity_CanonicalExi)) return XMLSEC_E_ALGORITHM;
  // A SignedInfo without a Reference signs only itself: it covers no element of the message.
  if (info.Reference.arrayLen == 0) return XMLSEC_E_NO_REFERENCE;
  Busy busy;
  if (!busy.acquired()) return XMLSEC_E_BUSY;
  initCodec();

  // This encoding stays at the start of the buffer until the final ECDSA check, which verifies
  // exactly these bytes.
  const uint16_t infoLength = encodeFragment(&info, Exi_XMLSIG_SignedInfo_ElementId, kSelectorSignature,
                                             XmlSecurity_TempBuffer, XMLSEC_TEMP_BUFFER_SIZE);
  if (infoLength == 0) return XMLSEC_E_ENCODING;

  for (uint16_t i = 0; i < info.Reference.arrayLen; ++i) {
    const Exi_XMLSIG_ReferenceType& ref = info.Reference.array[i];
    if (!ref.URI_isUsed || !ws->uriDereference) return XMLSEC_E_REFERENCE;
    const void* element = nullptr;
    uint16_t elementId = 0;
    uint16_t selector = 0;
    // The callback gets the URI as received, including any leading '#'. It must return 0 and set
    // the element; both are tested.
    if (ws->uriDereference(ws->userData, element, elementId, selector, ref.URI.characters, ref.URI.charactersLen) != 0 ||
        !element)
      return XMLSEC_E_REFERENCE;
    // Exactly one transform is accepted, canonical EXI without an XPath, since that is the only
    // form encodeFragment reproduces.
    if (!ref.Transforms_isUsed || ref.Transforms.Transform.arrayLen != 1) return XMLSEC_E_REFERENCE;
    const Exi_XMLSIG_TransformType& t = ref.Transforms.Transform.array[0];
    if (!equals(t.Algorithm, XmlSecurity_CanonicalExi) || t.XPath.arrayLen != 0) return XMLSEC_E_REFERENCE;
    if (!equals(ref.DigestMethod.Algorithm, XmlSecurity_Sha256)) return XMLSEC_E_REFERENCE;
    // Each element is encoded behind SignedInfo, and the next one overwrites it. If SignedInfo
    // takes 300 bytes, elements start at offset 300 and have the buffer size less 300 available.
    uint8_t* behind = XmlSecurity_TempBuffer + infoLength;
    const uint16_t length =
        encodeFragment(element, elementId, selector, behind, static_cast<uint16_t>(XMLSEC_TEMP_BUFFER_SIZE - infoLength));
    if (length == 0) return XMLSEC_E_REFERENCE;
    uint8_t digest[32];
    if (!sha256(behind, length, digest)) return XMLSEC_E_REFERENCE;
    // The length is tested first, so a shortened digest cannot match on its leading bytes.
    if (ref.DigestValue.bytesLen != 32 || std::memcmp(ref.DigestValue.bytes, digest, 32) != 0)
      return XMLSEC_E_REFERENCE;
  }

  if (!equals(info.SignatureMethod.Algorithm, XmlSecurity_EcdsaSha256)) return XMLSEC_E_ALGORITHM;
  const uint8_t* key = nullptr;
  uint16_t keyLength = 0;
  // The key is requested only after every reference has matched.
  if (!ws->getPublicKey || ws->getPublicKey(ws->userData, key, keyLength, 0) != 0 || !key) return XMLSEC_E_PUBLIC_KEY;
  const auto& value = sig->SignatureValue.CONTENT;
  if (Crypto_ValidateEcdsaSignature(nullptr, value.bytes, key, XmlSecurity_TempBuffer, value.bytesLen, keyLength,
                                    infoLength) != 0)
    return XMLSEC_E_SIGNATURE;
  return XMLSEC_OK;
}

uint8_t XmlSecurity_InitSigGenWorkspace(XmlSecurity_SigGenWorkspaceType* ws, uint8_t* buffer, uint32_t bufferSize,
                                        uint8_t kind, uint8_t flag) {
  if (!ws) return XMLSEC_E_ALGORITHM;
  // Cleared before the checks, so a workspace whose setup fails is refused by the later steps.
  ws->ready = 0;
  // The signature structure is built inside the caller's buffer, hence the alignment test. The
  // buffer must outlive the workspace's use.
  if (!buffer || bufferSize < XMLSEC_SIGGEN_BUFFER_SIZE ||
      reinterpret_cast<uintptr_t>(buffer) % alignof(Exi_XMLSIG_SignatureType) != 0)
    return XMLSEC_E_BUFFER;
  if ((kind != 3 && kind != 4) || flag != 1) return XMLSEC_E_ALGORITHM;
  std::memset(buffer, 0, sizeof(Exi_XMLSIG_SignatureType));
  ws->signature = new (buffer) Exi_XMLSIG_SignatureType{};
  ws->bufferSize = bufferSize;
  ws->kind = kind;
  Exi_XMLSIG_SignedInfoType& info = ws->signature->SignedInfo;
  assign(info.CanonicalizationMethod.Algorithm, XmlSecurity_CanonicalExi, std::strlen(XmlSecurity_CanonicalExi));
  assign(info.SignatureMethod.Algorithm, XmlSecurity_EcdsaSha256, std::strlen(XmlSecurity_EcdsaSha256));
  ws->ready = 1;
  return XMLSEC_OK;
}

// Digests the element as it is now; changing it afterwards makes the digest wrong. References must
// be added before signing, because they are part of the signed SignedInfo.
uint8_t XmlSecurity_AddExiReference(XmlSecurity_SigGenWorkspaceType* ws, const void* element, uint16_t elementId,
                                    const char* id, uint16_t idLength, uint8_t digestKind, uint16_t schemaSelector) {
  if (!ws || !ws->ready) return XMLSEC_E_ALGORITHM;
  auto& refs = ws->signature->SignedInfo.Reference;
  if (refs.arrayLen >= sizeof(refs.array) / sizeof(refs.array[0])) return XMLSEC_E_BUFFER;
  // Leaves room for the '#': an id of 10 characters gives a URI of 11 and passes, one of 11 gives
  // 12 and is refused.
  if (!id || idLength + 1u > 11u) return XMLSEC_E_ID_LENGTH;
  Busy busy;
  if (!busy.acquired()) return XMLSEC_E_BUSY;
  if (digestKind != 2) return XMLSEC_E_ALGORITHM;
  initCodec();
  const uint16_t length = encodeFragment(element, elementId, schemaSelector, XmlSecurity_TempBuffer,
                                         XMLSEC_TEMP_BUFFER_SIZE);
  if (length == 0) return XMLSEC_E_ENCODING;
  Exi_XMLSIG_ReferenceType& ref = refs.array[refs.arrayLen];
  // Clears what an earlier failed attempt may have left in this slot.
  ref = Exi_XMLSIG_ReferenceType{};
  if (!sha256(XmlSecurity_TempBuffer, length, ref.DigestValue.bytes)) return XMLSEC_E_HASH;
  ref.DigestValue.bytesLen = 32;
  ref.URI.characters[0] = '#';
  std::memcpy(ref.URI.characters + 1, id, idLength);
  ref.URI.charactersLen = static_cast<uint16_t>(idLength + 1);
  ref.URI_isUsed = true;
  ref.Transforms_isUsed = true;
  ref.Transforms.Transform.arrayLen = 1;
  assign(ref.Transforms.Transform.array[0].Algorithm, XmlSecurity_CanonicalExi, std::strlen(XmlSecurity_CanonicalExi));
  assign(ref.DigestMethod.Algorithm, XmlSecurity_Sha256, std::strlen(XmlSecurity_Sha256));
  // Counted last, so a failure on the way leaves the signature with its previous references.
  ++refs.arrayLen;
  return XMLSEC_OK;
}

uint8_t XmlSecurity_GenerateSignature(XmlSecurity_SigGenWorkspaceType* ws, const uint8_t* privateKey,
                                      uint16_t privateKeyLength) {
  if (!ws) return XMLSEC_E_ALGORITHM;
  // The signature pointer is followed only when ready is set, since setup assigns it just before
  // that.
  if (ws->ready && ws->signature->SignedInfo.Reference.arrayLen == 0) return XMLSEC_E_NO_REFERENCE;
  if (!ws->ready || (ws->kind != 3 && ws->kind != 4)) return XMLSEC_E_ALGORITHM;
  Busy busy;
  if (!busy.acquired()) return XMLSEC_E_BUSY;
  initCodec();
  const uint16_t length = encodeFragment(&ws->signature->SignedInfo, Exi_XMLSIG_SignedInfo_ElementId,
                                         kSelectorSignature, XmlSecurity_TempBuffer, XMLSEC_TEMP_BUFFER_SIZE);
  if (length == 0) return XMLSEC_E_SIGN;
  const uint8_t* data = XmlSecurity_TempBuffer;
  uint16_t dataLength = length;
  uint8_t digest[32];
  // Kind 3 passes the 32-byte digest to the signing step; kind 4 passes the whole encoding, which
  // is also what XmlSecurity_ValidateExiSignature hands to the verifier.
  if (ws->kind == 3) {  // the signing step hashes this digest once more
    if (!sha256(XmlSecurity_TempBuffer, length, digest)) return XMLSEC_E_SIGN;
    data = digest;
    dataLength = sizeof(digest);
  }
  auto& value = ws->signature->SignatureValue.CONTENT;
  uint16_t sigLength = 0;
  if (Crypto_GenerateEcdsaSignature(nullptr, value.bytes, privateKey, data, &sigLength, privateKeyLength,
                                    dataLength) != 0)
    return XMLSEC_E_SIGN;
  // Set only after signing succeeded, so a failed attempt does not change the recorded length.
  value.bytesLen = sigLength;
  return XMLSEC_OK;
}
