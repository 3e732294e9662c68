#pragma once
// W3C XML Signature over EXI: SignedInfo and each referenced element are encoded as Canonical
// EXI fragments, digested with SHA-256 and signed with ECDSA (secp256r1). Validation checks a
// received signature; generation builds one (the EV simulator's side). Results are codes
// (0 = success); nothing is logged.

#include <cstdint>

#include "exi/ExiCodec.hpp"

// Result codes.
enum : uint8_t {
  XMLSEC_OK = 0,
  XMLSEC_E_BUFFER = 2,           // generation buffer too small / no room for a reference
  XMLSEC_E_BUSY = 3,             // the shared temporary buffer is in use
  XMLSEC_E_ALGORITHM = 4,        // unsupported canonicalization, signature or digest method; workspace not ready
  XMLSEC_E_ENCODING = 5,         // fragment encoding failed
  XMLSEC_E_NO_REFERENCE = 16,     // a signature to make or check names no element
  XMLSEC_E_HASH = 17,
  XMLSEC_E_SIGN = 18,
  XMLSEC_E_ID_LENGTH = 19,       // "#" + Id longer than 11 characters
  XMLSEC_E_REFERENCE = 32,       // a reference fails (URI, transform, digest method or value)
  XMLSEC_E_SIGNATURE = 33,       // the signature does not verify
  XMLSEC_E_PUBLIC_KEY = 36,      // no public key
};

extern const char* const XmlSecurity_CanonicalExi;    // 35 characters
extern const char* const XmlSecurity_EcdsaSha256;     // 51 characters
extern const char* const XmlSecurity_Sha256;          // 39 characters

constexpr uint16_t XMLSEC_TEMP_BUFFER_SIZE = 6000;
extern uint8_t XmlSecurity_TempBuffer[XMLSEC_TEMP_BUFFER_SIZE];
extern uint8_t XmlSecurity_State;  // 0 after InitMemory, 1 after Init

struct XmlSecurity_ConfigType {
  uint8_t reserved;
};
extern const XmlSecurity_ConfigType XmlSecurity_Config;

void XmlSecurity_InitMemory();
void XmlSecurity_Init(const XmlSecurity_ConfigType* config);

// Finds the element a Reference URI names: its structure, element id and schema selector.
// Returns 0 on success.
using XmlSecURIDereferenceFct = uint8_t (*)(void* userData, const void*& element, uint16_t& elementId,
                                            uint16_t& schemaSelector, const char* uri, uint16_t uriLength);
// Gives the signer's public key (65 bytes). Returns 0 on success.
using XmlSecGetPublicKeyFct = uint8_t (*)(void* userData, const uint8_t*& key, uint16_t& keyLength, uint8_t kind);

struct XmlSecurity_SigValWorkspaceType {
  void* userData;
  XmlSecURIDereferenceFct uriDereference;
  XmlSecGetPublicKeyFct getPublicKey;
  uint32_t reserved1;
  uint32_t reserved2;
};

uint8_t XmlSecurity_InitSigValWorkspace(XmlSecurity_SigValWorkspaceType* ws, void* userData,
                                        XmlSecURIDereferenceFct uriDereference, XmlSecGetPublicKeyFct getPublicKey,
                                        uint32_t reserved1, uint32_t reserved2);
uint8_t XmlSecurity_ValidateExiSignature(XmlSecurity_SigValWorkspaceType* ws, const Exi_XMLSIG_SignatureType* signature);

// Generation: the Signature is laid out in the caller's buffer.
struct XmlSecurity_SigGenWorkspaceType {
  Exi_XMLSIG_SignatureType* signature;
  uint32_t bufferSize;
  uint8_t kind;   // 3: sign the SHA-256 of the SignedInfo fragment, 4: sign the fragment
  uint8_t ready;
};

// Minimum buffer: the Signature structure (never under 460 bytes).
constexpr uint32_t XMLSEC_SIGGEN_BUFFER_SIZE =
    sizeof(Exi_XMLSIG_SignatureType) > 460 ? sizeof(Exi_XMLSIG_SignatureType) : 460;

uint8_t XmlSecurity_InitSigGenWorkspace(XmlSecurity_SigGenWorkspaceType* ws, uint8_t* buffer, uint32_t bufferSize,
                                        uint8_t kind, uint8_t flag);
uint8_t XmlSecurity_AddExiReference(XmlSecurity_SigGenWorkspaceType* ws, const void* element, uint16_t elementId,
                                    const char* id, uint16_t idLength, uint8_t digestKind, uint16_t schemaSelector);
uint8_t XmlSecurity_GenerateSignature(XmlSecurity_SigGenWorkspaceType* ws, const uint8_t* privateKey,
                                      uint16_t privateKeyLength);
