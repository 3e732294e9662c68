/*
 * Signs and verifies with ECDSA on P-256, agrees ECDH secrets, hashes with SHA-256 and encrypts
 * with AES-128-CBC, storing the random IV ahead of the ciphertext. Keys arrive raw or are first
 * cut out of BER data, and two flags record which ECDSA half is loaded; signing and verifying
 * refuse to run without theirs. One random pool serves key checks, signatures, key pairs and IVs.
 * The plain C functions either build a module per call for ECDSA or keep a hash object in the
 * caller's workspace between init, update and finalize.
 */
#include "vehiclestack/VCryptoModule.hpp"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "exi/IpBaseBer.hpp"

using CryptoPP::ECP;
using CryptoPP::Integer;
using CryptoPP::SecByteBlock;

// Built during static initialisation, whose order across source files is not fixed, so static
// initialisers elsewhere must not set ECDSA keys.
const CryptoPP::DL_GroupParameters_EC<ECP> VCryptoModule::sGroupParams{CryptoPP::ASN1::secp256r1()};

namespace {

bool gSelfTestsDone = false;  // the stack is single-threaded

using Ecdsa = CryptoPP::ECDSA<ECP, CryptoPP::SHA256>;

}  // namespace

VCryptoModule::VCryptoModule() : dh_(CryptoPP::ASN1::secp256r1()) {}

VCryptoModule::VCryptoModule(VEnvironment* env) : dh_(CryptoPP::ASN1::secp256r1()), env_(env) {
  // The flag is set before the tests run, so a failing test is logged once and not repeated by the
  // next module. selfTests() uses env_ unchecked, which is why it only runs with an environment.
  if (env_ && !gSelfTestsDone) {
    gSelfTestsDone = true;
    selfTests();
  }
}

// Only reports: control returns to the caller, which still has to signal the failure itself.
// Without an environment the message is dropped.
void VCryptoModule::FatalError(const char* operation, const char* detail) {
  if (!env_) return;
  env_->Write2Char(1, "Fatal error during '%s': %s. Check your certificate and key configuration.", operation,
                   detail);
}

// The key is built and validated in a local object, so a rejected one leaves the signer with
// whatever key it had. Integer reads the 32 bytes as an unsigned big-endian number; validation
// refuses a value outside the range of the group order.
bool VCryptoModule::ECDSA_SetPrivateKey(const Block& key) {
  if (key.size() != GetECDSAPrivateKeySize()) return false;
  try {
    Ecdsa::PrivateKey k;
    k.Initialize(sGroupParams, Integer(key.data(), key.size()));
    if (!k.Validate(rng_, 3)) return false;
    signer_.AccessKey().AssignFrom(k);
    hasPrivateKey_ = true;
    return true;
  } catch (const std::exception& e) {
    FatalError("ECDSA private key initialization", e.what());
    return false;
  }
}

bool VCryptoModule::ECDSA_SetPublicKey(const Block& key) {
  if (key.size() != GetECDSAPublicKeySize()) return false;
  try {
    Ecdsa::PublicKey k;
    // Byte 0 is the point format marker; X is bytes 1 to 32 and Y bytes 33 to 64, 65 bytes in all.
    k.Initialize(sGroupParams, ECP::Point(Integer(key.data() + 1, 32), Integer(key.data() + 33, 32)));
    // Validation rejects coordinates that are not a point on the curve. Clearing the flag makes
    // ECDSA_Verify refuse from then on instead of checking against an earlier key.
    if (!k.Validate(rng_, 3)) {
      hasPublicKey_ = false;
      return false;
    }
    verifier_.AccessKey().AssignFrom(k);
    hasPublicKey_ = true;
    return true;
  } catch (const std::exception& e) {
    hasPublicKey_ = false;
    FatalError("ECDSA public key initialization", e.what());
    return false;
  }
}

VCryptoModule::Block VCryptoModule::BERDecodeIPBase(const Block& der, const uint8_t* path, uint8_t depth,
                                                   uint32_t skip) {
  IpBase_BerWorkspaceType ws;
  // Four entries, and the longest path passed in by this class, the certificate's, has four steps.
  IpBase_BerStackElementType stack[4];
  IpBase_BerElementType element{};
  IpBase_BerInitWorkspace(&ws, stack, 4, 0);
  const uint8_t r = IpBase_BerGetElement(&ws, &element, path, depth, der.data(), static_cast<uint32_t>(der.size()));
  if (r != IPBASE_BER_OK) {
    FatalError("BER decoding", r == IPBASE_BER_NOT_FOUND ? "element not found" : "general error");
    return Block();
  }
  // endIdx is one past the last content byte, so the difference is the content length without tag
  // and length bytes.
  const uint32_t length = element.endIdx - element.contentIdx;
  // Both values are unsigned: skipping 1 byte of an empty element would otherwise wrap to a huge
  // length in the copy below.
  if (skip > length) {
    FatalError("BER decoding", "general error");
    return Block();
  }
  return Block(der.data() + element.contentIdx + skip, length - skip);
}

// On failure the result is an empty block, whose size of 0 then fails the 32-byte check in
// ECDSA_SetPrivateKey, so the callers need no separate test.
VCryptoModule::Block VCryptoModule::BERDecodePrivateKey(const Block& der) {
  static constexpr uint8_t kPath[] = {1, 2};  // ECPrivateKey, privateKey OCTET STRING
  return BERDecodeIPBase(der, kPath, 2, 0);
}

VCryptoModule::Block VCryptoModule::BERDecodePublicKey(const Block& der) {
  // Certificate, tbsCertificate, subjectPublicKeyInfo, subjectPublicKey (minus unused-bits byte)
  static constexpr uint8_t kPath[] = {1, 1, 7, 2};
  // Step 7 counts the version field, which X.509 makes optional, so the certificate has to carry
  // it. A P-256 key's BIT STRING holds 66 bytes: dropping the unused-bits byte leaves the 65 that
  // ECDSA_SetPublicKey expects.
  return BERDecodeIPBase(der, kPath, 4, 1);
}

bool VCryptoModule::ECDSA_SetBERPrivateKey(const Block& der) { return ECDSA_SetPrivateKey(BERDecodePrivateKey(der)); }

bool VCryptoModule::ECDSA_SetBERPublicKey(const Block& der) { return ECDSA_SetPublicKey(BERDecodePublicKey(der)); }

// Takes the message itself, not a digest, because the signer applies SHA-256. The signature buffer
// must have room for 64 bytes; no capacity is passed in, so this cannot be checked here.
bool VCryptoModule::ECDSA_Sign(uint8_t* signature, uint16_t* signatureLength, const uint8_t* data,
                               uint16_t dataLength) {
  if (!hasPrivateKey_ || !signature || !signatureLength) return false;
  try {
    const size_t n = signer_.SignMessage(rng_, data, dataLength, signature);
    *signatureLength = static_cast<uint16_t>(n);
    return n == 64;
  } catch (const std::exception& e) {
    FatalError("ECDSA signature generation", e.what());
    return false;
  }
}

bool VCryptoModule::ECDSA_Verify(const uint8_t* data, unsigned dataLength, const uint8_t* signature,
                                 uint16_t signatureLength) {
  if (!hasPublicKey_ || !signature) return false;
  try {
    // The signature is r and s at fixed width, so any length other than 64 is refused before the
    // library reads the buffer. A DER-encoded signature has to be converted first.
    if (signatureLength != verifier_.SignatureLength()) return false;
    return verifier_.VerifyMessage(data, dataLength, signature, signatureLength);
  } catch (const std::exception& e) {
    FatalError("ECDSA signature validation", e.what());
    return false;
  }
}

bool VCryptoModule::GenerateDHPair(Block& privateKey, Block& publicKey) {
  try {
    // New() sizes both blocks and discards what they held: 32 bytes for the private key, 65 for
    // the public one.
    privateKey.New(dh_.PrivateKeyLength());
    publicKey.New(dh_.PublicKeyLength());
    dh_.GenerateKeyPair(rng_, privateKey, publicKey);
    return true;
  } catch (const std::exception& e) {
    FatalError("Diffie-Hellman key generation", e.what());
    return false;
  }
}

bool VCryptoModule::GenerateDHSharedSecret(Block& secret, const Block& privateKey, const Block& otherPublicKey) {
  try {
    // Agree() takes bare pointers without lengths, so the sizes must be checked before it reads
    // them.
    if (privateKey.size() != dh_.PrivateKeyLength() || otherPublicKey.size() != dh_.PublicKeyLength()) return false;
    secret.New(dh_.AgreedValueLength());
    // The last argument makes the library validate the other side's public key; an invalid one
    // gives false, and the secret must then not be used. On success both sides hold the same 32
    // bytes.
    return dh_.Agree(secret, privateKey, otherPublicKey, true);
  } catch (const std::exception& e) {
    FatalError("Diffie-Hellman key agreement", e.what());
    return false;
  }
}

// Empty input is valid and yields a 32-byte digest like any other, so an empty result can only
// mean failure.
VCryptoModule::Block VCryptoModule::Calculate_SHA256(const Block& bytes) {
  try {
    Block digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest, bytes.data(), bytes.size());
    return digest;
  } catch (const std::exception& e) {
    FatalError("SHA-256 calculation", e.what());
    return Block();
  }
}

bool VCryptoModule::AESEncrypt(const Block& key, const uint8_t* plain, size_t plainLength, uint8_t* out,
                               size_t outCapacity) {
  try {
    // There is no padding, so 20 bytes of input are refused, while 160 bytes need an output of at
    // least 176.
    if (key.size() != 16 || plainLength % 16 != 0 || outCapacity < plainLength + 16 || !out) return false;
    // The IV must be in place before the cipher is set up, because the cipher takes it straight
    // from the output buffer. A fresh one per call makes equal plaintexts encrypt differently.
    rng_.GenerateBlock(out, 16);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key, key.size(), out);
    enc.ProcessData(out + 16, plain, plainLength);
    return true;
  } catch (const std::exception& e) {
    FatalError("AES encryption", e.what());
    return false;
  }
}

bool VCryptoModule::AESEncrypt(const Block& key, const Block& plain, Block& out) {
  // New() discards the old contents before the input is read, so `out` must not be the same block
  // as `plain` or `key`.
  out.New(plain.size() + 16);
  if (AESEncrypt(key, plain.data(), plain.size(), out.data(), out.size())) return true;
  out.New(0);
  return false;
}

bool VCryptoModule::AESEncrypt(const Block& key, const std::string& plain, std::string& out) {
  // Works in a block of its own, so `out` changes only on success and may be the same string as
  // `plain`.
  Block o(plain.size() + 16);
  if (!AESEncrypt(key, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), o.data(), o.size())) return false;
  out.assign(reinterpret_cast<const char*>(o.data()), o.size());
  return true;
}

// Reverses AESEncrypt: the first 16 bytes are the IV and the rest is ciphertext, so 176 bytes in
// give 160 out. True means that the sizes fitted, not that the key was the right one.
bool VCryptoModule::AESDecrypt(const Block& key, const uint8_t* in, size_t inLength, uint8_t* out,
                               size_t outCapacity) {
  try {
    if (key.size() != 16 || inLength < 16 || inLength % 16 != 0 || outCapacity < inLength - 16 || !in) return false;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key, key.size(), in);
    dec.ProcessData(out, in + 16, inLength - 16);
    return true;
  } catch (const std::exception& e) {
    FatalError("AES decryption", e.what());
    return false;
  }
}

bool VCryptoModule::AESDecrypt(const Block& key, const Block& in, Block& out) {
  // Without this check the subtraction below would wrap for inputs shorter than an IV.
  if (in.size() < 16) return false;
  out.New(in.size() - 16);
  if (AESDecrypt(key, in.data(), in.size(), out.data(), out.size())) return true;
  out.New(0);
  return false;
}

bool VCryptoModule::AESDecrypt(const Block& key, const std::string& in, std::string& out) {
  if (in.size() < 16) return false;
  Block o(in.size() - 16);
  if (!AESDecrypt(key, reinterpret_cast<const uint8_t*>(in.data()), in.size(), o.data(), o.size())) return false;
  out.assign(reinterpret_cast<const char*>(o.data()), o.size());
  return true;
}

bool VCryptoModule::ReadFile(const std::string& fileName, Block& content) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) return false;
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // yields true and an empty block.
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  content.Assign(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // The file may be a private key. The block wipes itself when freed but a std::string does not,
  // so the temporary copy is cleared by hand.
  CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return true;
}

void VCryptoModule::selfTests() {
  try {
    {  // ECDSA
      Ecdsa::PrivateKey priv;
      priv.Initialize(rng_, sGroupParams);
      Ecdsa::PublicKey pub;
      priv.MakePublicKey(pub);
      // The tests go through the module's own signer and verifier, hence the throwaway keys and
      // both flags set, without which ECDSA_Sign and ECDSA_Verify would refuse.
      signer_.AccessKey().AssignFrom(priv);
      verifier_.AccessKey().AssignFrom(pub);
      hasPrivateKey_ = hasPublicKey_ = true;
      uint8_t data[32];
      rng_.GenerateBlock(data, sizeof(data));
      uint8_t sig[64];
      uint16_t sigLength = 0;
      if (!ECDSA_Sign(sig, &sigLength, data, sizeof(data)) || !ECDSA_Verify(data, sizeof(data), sig, sigLength))
        env_->Write2Char(1, "ECDSA self test failed!", nullptr, nullptr);
      // The throwaway keys stay in the signer and verifier, so the flags are cleared to demand
      // real keys before either is used.
      hasPrivateKey_ = hasPublicKey_ = false;
    }
    {  // ECDH
      Block a, A, b, B, s1, s2;
      // Each side combines its own private key with the other's public key; the two secrets must
      // match.
      const bool ok = GenerateDHPair(a, A) && GenerateDHPair(b, B) && GenerateDHSharedSecret(s1, a, B) &&
                      GenerateDHSharedSecret(s2, b, A);
      if (!ok || s1.size() != s2.size() || s1 != s2) env_->Write2Char(1, "ECDH self test failed!", nullptr, nullptr);
    }
    {  // AES
      Block plain(160), key(16), cipher(176), back(160);
      rng_.GenerateBlock(plain, plain.size());
      rng_.GenerateBlock(key, key.size());
      const bool ok = AESEncrypt(key, plain.data(), plain.size(), cipher.data(), cipher.size()) &&
                      AESDecrypt(key, cipher.data(), cipher.size(), back.data(), back.size());
      if (!ok || back != plain) env_->Write2Char(1, "AES self test failed!", nullptr, nullptr);
    }
  } catch (const std::exception& e) {
    FatalError("cryptography self test", e.what());
  }
}

uint8_t Crypto_GenerateEcdsaSignature(void* /*workspace*/, uint8_t* signature, const uint8_t* privateKey,
                                      const uint8_t* data, uint16_t* signatureLength, uint16_t privateKeyLength,
                                      uint16_t dataLength) {
  if (!privateKey || !signature || !signatureLength) return 1;
  // No environment: no self tests run and failures are not logged, so the return code is the only
  // report. A wrong key length also ends as 1, through the size check in ECDSA_SetPrivateKey.
  VCryptoModule module;
  const SecByteBlock key(privateKey, privateKeyLength);  // wiped when it goes
  return module.ECDSA_SetPrivateKey(key) && module.ECDSA_Sign(signature, signatureLength, data, dataLength) ? 0 : 1;
}

uint8_t Crypto_ValidateEcdsaSignature(void* /*workspace*/, const uint8_t* signature, const uint8_t* publicKey,
                                      const uint8_t* data, uint16_t signatureLength, uint16_t publicKeyLength,
                                      uint16_t dataLength) {
  if (!publicKey || !signature) return 1;
  VCryptoModule module;
  const SecByteBlock key(publicKey, publicKeyLength);
  // ECDSA_Verify takes the data before the signature, the reverse of this function's order. A
  // malformed key and a signature that does not match both give 1.
  return module.ECDSA_SetPublicKey(key) && module.ECDSA_Verify(data, dataLength, signature, signatureLength) ? 0 : 1;
}

// The hash object is built inside the workspace's byte array, so it must fit the 512 bytes and
// their 16-byte alignment; a library with a larger object stops the build here.
static_assert(sizeof(CryptoPP::SHA256) <= sizeof(eslt_WorkSpaceSHA256::state), "SHA-256 state fits the workspace");
static_assert(alignof(CryptoPP::SHA256) <= 16, "SHA-256 state alignment");

int esl_initWorkSpaceHeader(void* /*workspace*/, uint32_t /*size*/, uint32_t /*flags*/) { return 0; }

int esl_initSHA256(eslt_WorkSpaceSHA256* ws) {
  // `active` is read before anything is set, so a new workspace must start with it false. A hash
  // left unfinished is destroyed before its bytes are reused.
  if (ws->active) std::launder(reinterpret_cast<CryptoPP::SHA256*>(ws->state))->~SHA256();
  new (ws->state) CryptoPP::SHA256();
  ws->active = true;
  return 0;
}

int esl_updateSHA256(eslt_WorkSpaceSHA256* ws, uint32_t length, const uint8_t* data) {
  // std::launder is needed to reach an object created in raw byte storage. Without a running hash
  // the data is ignored, and the result is still 0.
  if (ws->active) std::launder(reinterpret_cast<CryptoPP::SHA256*>(ws->state))->Update(data, length);
  return 0;
}

int esl_finalizeSHA256(eslt_WorkSpaceSHA256* ws, uint8_t* digest) {
  // The digest is left untouched here although 0 is returned, so callers cannot tell from the
  // result that no hash was running.
  if (!ws->active) return 0;
  auto* h = std::launder(reinterpret_cast<CryptoPP::SHA256*>(ws->state));
  h->Final(digest);
  // Placement new has no matching delete, so the destructor is called by hand. Clearing `active`
  // afterwards keeps the next init from destroying the object again.
  h->~SHA256();
  ws->active = false;
  return 0;
}

// `out` must have room for `length` bytes; after false its content must not be used as random
// data.
bool VCryptoModule::GenerateRandom(uint8_t* out, size_t length) {
  try {
    rng_.GenerateBlock(out, length);
    return true;
  } catch (const CryptoPP::Exception& e) {
    FatalError("GenerateRandom", e.what());
    return false;
  }
}
