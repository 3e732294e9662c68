#pragma once
// ECDSA (secp256r1, SHA-256), ECDH, SHA-256 and AES-128-CBC on Crypto++, with the stack's
// key formats: private key 32 bytes big-endian, public key 0x04 || X || Y (65 bytes),
// signature r || s (64 bytes, no DER). Every operation returns false (or an empty block) on
// failure and reports the library's error through the environment; nothing throws.

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>

#include "vehiclestack/VEnvironment.hpp"

class VCryptoModule {
 public:
  using Block = CryptoPP::SecByteBlock;  // wiped when freed

  static const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> sGroupParams;

  VCryptoModule();                          // no environment, no self tests
  explicit VCryptoModule(VEnvironment* env);  // self tests once per process

  static constexpr uint16_t GetAESBlockSize() { return 16; }
  static constexpr uint16_t GetECDSAPrivateKeySize() { return 32; }
  static constexpr uint16_t GetECDSAPublicKeySize() { return 65; }
  uint16_t ECDSA_GetSignatureLength() const { return hasPrivateKey_ ? 64 : 0; }

  bool ECDSA_SetPrivateKey(const Block& key);
  bool ECDSA_SetPublicKey(const Block& key);
  bool ECDSA_SetBERPrivateKey(const Block& der);  // RFC 5915 ECPrivateKey
  bool ECDSA_SetBERPublicKey(const Block& der);   // X.509 certificate
  Block BERDecodePrivateKey(const Block& der);
  Block BERDecodePublicKey(const Block& der);
  // Content of the element at `path` (1-based child indexes) minus `skip` leading bytes.
  Block BERDecodeIPBase(const Block& der, const uint8_t* path, uint8_t depth, uint32_t skip);

  bool ECDSA_Sign(uint8_t* signature, uint16_t* signatureLength, const uint8_t* data, uint16_t dataLength);
  bool ECDSA_Verify(const uint8_t* data, unsigned dataLength, const uint8_t* signature, uint16_t signatureLength);

  bool GenerateDHPair(Block& privateKey, Block& publicKey);
  bool GenerateDHSharedSecret(Block& secret, const Block& privateKey, const Block& otherPublicKey);

  Block Calculate_SHA256(const Block& bytes);
  // Bytes from the OS-seeded generator; every byte value possible.
  bool GenerateRandom(uint8_t* out, size_t length);

  // IV (random, 16 bytes) || AES-128-CBC without padding; the input is a multiple of 16 bytes
  // and the output 16 bytes longer.
  bool AESEncrypt(const Block& key, const uint8_t* plain, size_t plainLength, uint8_t* out, size_t outCapacity);
  bool AESEncrypt(const Block& key, const Block& plain, Block& out);
  bool AESEncrypt(const Block& key, const std::string& plain, std::string& out);
  bool AESDecrypt(const Block& key, const uint8_t* in, size_t inLength, uint8_t* out, size_t outCapacity);
  bool AESDecrypt(const Block& key, const Block& in, Block& out);
  bool AESDecrypt(const Block& key, const std::string& in, std::string& out);

  static bool ReadFile(const std::string& fileName, Block& content);
  void FatalError(const char* operation, const char* detail);

 private:
  void selfTests();

  CryptoPP::AutoSeededRandomPool rng_;
  CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Signer signer_;
  CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier verifier_;
  CryptoPP::ECDH<CryptoPP::ECP>::Domain dh_;
  bool hasPrivateKey_ = false;
  bool hasPublicKey_ = false;
  VEnvironment* env_ = nullptr;
};

// Plain C functions of the XML signature code: 0 success, 1 failure.
uint8_t Crypto_GenerateEcdsaSignature(void* workspace, uint8_t* signature, const uint8_t* privateKey,
                                      const uint8_t* data, uint16_t* signatureLength, uint16_t privateKeyLength,
                                      uint16_t dataLength);
uint8_t Crypto_ValidateEcdsaSignature(void* workspace, const uint8_t* signature, const uint8_t* publicKey,
                                      const uint8_t* data, uint16_t signatureLength, uint16_t publicKeyLength,
                                      uint16_t dataLength);

// SHA-256 in a workspace; each returns 0. Initialize again before each use.
struct eslt_WorkSpaceSHA256 {
  alignas(16) unsigned char state[512];
  bool active;
};
int esl_initWorkSpaceHeader(void* workspace, uint32_t size, uint32_t flags);
int esl_initSHA256(eslt_WorkSpaceSHA256* workspace);
int esl_updateSHA256(eslt_WorkSpaceSHA256* workspace, uint32_t length, const uint8_t* data);
int esl_finalizeSHA256(eslt_WorkSpaceSHA256* workspace, uint8_t* digest);
