// The crypto module against OpenSSL, the independent peer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "security/support/TestPki.hpp"
#include "vehiclestack/VCryptoModule.hpp"
#include "vehiclestack/support/RecordingEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using Block = VCryptoModule::Block;

// Adds nothing to its base. KeysAndErrors reads the recorded lines, pairs of level and text.
struct Env : vstest::RecordingEnvironment {};

// Gives each test its own temporary directory, through which keys, data and signatures are
// exchanged with the openssl command line tool. The tool must be on the PATH.
class Crypto : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vcryptoXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Both output streams go to out.txt, which the next run overwrites, so output() shows the last
  // command only. The result is 0 when the command succeeded.
  int run(const std::string& cmd) const { return std::system((cmd + " >" + path("out.txt") + " 2>&1").c_str()); }
  std::string output() const { return read(path("out.txt")); }
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before an
  // openssl command opens it.
  static void write(const std::string& p, const void* data, size_t n) {
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  }
  static Block block(const std::string& s) { return Block(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  static std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof(b), "%02x", p[i]);
      out += b;
    }
    return out;
  }
  // A P-256 key made by openssl: key.pem, its DER (RFC 5915) and its public key (SPKI DER).
  void opensslKey(const std::string& name) {
    ASSERT_EQ(run("openssl ecparam -name prime256v1 -genkey -noout -out " + path(name + ".pem")), 0) << output();
    ASSERT_EQ(run("openssl ec -in " + path(name + ".pem") + " -outform DER -out " + path(name + ".der")), 0);
    ASSERT_EQ(run("openssl ec -in " + path(name + ".pem") + " -pubout -outform DER -out " + path(name + ".pub.der")), 0);
  }
  // DER integers are signed and minimal. Leading zeros are dropped unless the next byte has its
  // top bit set, and a value starting with 0x80 or more gets a zero in front so it doesn't read as
  // negative. A full 32-byte value starting with 0x9c thus becomes 02 21 00 9c and so on, 35 bytes
  // in all.
  static std::vector<uint8_t> derInt(const uint8_t* p) {  // 32-byte big-endian to DER INTEGER
    std::vector<uint8_t> v(p, p + 32);
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    // Length first, then the tag, since each insert goes to the front.
    v.insert(v.begin(), static_cast<uint8_t>(v.size()));
    v.insert(v.begin(), 0x02);
    return v;
  }

  fs::path dir_;
};

// The module emits a raw signature, r then s with 32 bytes each, while openssl expects a DER
// sequence of two integers. The test converts before it lets openssl verify.
TEST_F(Crypto, OurSignatureVerifiesWithOpenssl) {
  opensslKey("k");
  VCryptoModule m;
  ASSERT_TRUE(m.ECDSA_SetBERPrivateKey(block(read(path("k.der")))));
  EXPECT_EQ(m.ECDSA_GetSignatureLength(), 64);
  const std::string data = "MeteringReceiptReq fragment bytes";
  uint8_t sig[64];
  uint16_t len = 0;
  ASSERT_TRUE(m.ECDSA_Sign(sig, &len, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint16_t>(data.size())));
  ASSERT_EQ(len, 64);
  auto r = derInt(sig), s = derInt(sig + 32);
  // One length byte is enough: two integers of at most 35 bytes make 70, below the 128 where DER
  // switches to the long form.
  std::vector<uint8_t> der = {0x30, static_cast<uint8_t>(r.size() + s.size())};
  der.insert(der.end(), r.begin(), r.end());
  der.insert(der.end(), s.begin(), s.end());
  write(path("sig.der"), der.data(), der.size());
  write(path("data.bin"), data.data(), data.size());
  EXPECT_EQ(run("openssl dgst -sha256 -verify " + path("k.pub.der") + " -keyform DER -signature " + path("sig.der") +
                " " + path("data.bin")),
            0)
      << output();
  EXPECT_NE(output().find("Verified OK"), std::string::npos);
}

TEST_F(Crypto, OpensslSignatureVerifiesWithTheCertificateKey) {
  security::testing::TestPki pki(dir_ / "pki");
  const auto ca = pki.makeCa({.commonName = "root"});
  const auto leaf = pki.makeLeaf({.commonName = "contract"}, ca);
  ASSERT_EQ(run("openssl x509 -in " + leaf.certFile.string() + " -outform DER -out " + path("cert.der")), 0);
  ASSERT_EQ(run("openssl pkey -in " + leaf.keyFile.string() + " -pubout -outform DER -out " + path("pub.der")), 0);
  VCryptoModule m;
  const Block cert = block(read(path("cert.der")));
  const Block pub = m.BERDecodePublicKey(cert);
  const std::string spki = read(path("pub.der"));
  ASSERT_EQ(pub.size(), 65u);
  // An uncompressed P-256 point is 0x04 followed by x and y, 1 + 32 + 32 = 65 bytes, and it ends
  // the SPKI structure. Comparing the tail therefore needs no DER parser.
  EXPECT_EQ(hex(pub.data(), 65), hex(reinterpret_cast<const uint8_t*>(spki.data()) + spki.size() - 65, 65));
  ASSERT_TRUE(m.ECDSA_SetBERPublicKey(cert));

  const std::string data = "signed by openssl";
  write(path("data.bin"), data.data(), data.size());
  ASSERT_EQ(run("openssl dgst -sha256 -sign " + leaf.keyFile.string() + " -out " + path("sig.der") + " " +
                path("data.bin")),
            0);
  // DER ECDSA-Sig-Value to r || s
  const std::string der = read(path("sig.der"));
  // Zero-filled because an integer shorter than 32 bytes is written right-aligned below, which
  // leaves its leading zeros in place.
  std::vector<uint8_t> raw(64, 0);
  // Skips the tag and the single length byte of the outer sequence.
  size_t pos = 2;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(static_cast<uint8_t>(der[pos]), 0x02);
    size_t n = static_cast<uint8_t>(der[pos + 1]);
    const uint8_t* v = reinterpret_cast<const uint8_t*>(der.data()) + pos + 2;
    // Drops the sign byte: a 33-byte integer loses its leading zero and fills its half exactly. A
    // 31-byte one skips this loop and lands at offset 1 of its half.
    while (n > 32) { ++v; --n; }
    std::memcpy(raw.data() + 32 * k + (32 - n), v, n);
    // Reads the length from the DER again, because n may have been reduced above and would then
    // leave pos one byte short of the next integer.
    pos += 2 + static_cast<uint8_t>(der[pos + 1]);
  }
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  EXPECT_TRUE(m.ECDSA_Verify(d, static_cast<unsigned>(data.size()), raw.data(), 64));
  // One flipped bit in r must be enough to make the same signature fail.
  raw[10] ^= 1;
  EXPECT_FALSE(m.ECDSA_Verify(d, static_cast<unsigned>(data.size()), raw.data(), 64));
}

// Each side derives from its own private key and the other's public key, so equal secrets show
// that the key format and the derivation both agree with openssl.
TEST_F(Crypto, EcdhSecretEqualsOpensslDerive) {
  opensslKey("peer");
  VCryptoModule m;
  Block priv, pub;
  ASSERT_TRUE(m.GenerateDHPair(priv, pub));
  ASSERT_EQ(pub.size(), 65u);
  EXPECT_EQ(pub[0], 0x04);
  // The module returns the bare 65-byte point, but openssl wants a full SPKI key. These 26 bytes
  // go in front of it and give a 91-byte file.
  static const uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                        0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::vector<uint8_t> spki(kSpkiPrefix, kSpkiPrefix + sizeof(kSpkiPrefix));
  spki.insert(spki.end(), pub.begin(), pub.end());
  write(path("ours.pub.der"), spki.data(), spki.size());
  ASSERT_EQ(run("openssl pkeyutl -derive -inkey " + path("peer.pem") + " -peerkey " + path("ours.pub.der") +
                " -peerform DER -out " + path("secret.bin")),
            0)
      << output();
  const std::string peerSpki = read(path("peer.pub.der"));
  const Block peerPub(reinterpret_cast<const uint8_t*>(peerSpki.data()) + peerSpki.size() - 65, 65);
  Block secret;
  ASSERT_TRUE(m.GenerateDHSharedSecret(secret, priv, peerPub));
  const std::string theirs = read(path("secret.bin"));
  EXPECT_EQ(hex(secret.data(), secret.size()), hex(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()));
}

TEST_F(Crypto, AesEncryptOpensWithOpenssl) {
  VCryptoModule m;
  Block key(16);
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  Block plain(32);
  for (size_t i = 0; i < 32; ++i) plain[i] = static_cast<uint8_t>(i);
  Block out;
  ASSERT_TRUE(m.AESEncrypt(key, plain, out));
  // The output carries the IV in its first 16 bytes, followed by 32 bytes of ciphertext. No
  // padding block is added, so openssl is called with -nopad.
  ASSERT_EQ(out.size(), 48u);
  write(path("ct.bin"), out.data() + 16, 32);
  ASSERT_EQ(run("openssl enc -d -aes-128-cbc -nopad -K " + hex(key.data(), 16) + " -iv " + hex(out.data(), 16) +
                " -in " + path("ct.bin") + " -out " + path("pt.bin")),
            0)
      << output();
  EXPECT_EQ(read(path("pt.bin")), std::string(reinterpret_cast<const char*>(plain.data()), 32));
  Block back;
  ASSERT_TRUE(m.AESDecrypt(key, out, back));
  EXPECT_TRUE(back == plain);
  // Without padding, the input has to be a multiple of the 16-byte block size; 17 is refused.
  Block odd(17);
  EXPECT_FALSE(m.AESEncrypt(key, odd, out));
}

// Runs the same input through the step-by-step esl calls and the module's one-shot method; both
// must give the same digest.
TEST(CryptoModule, Sha256OfAbcThroughEsl) {
  eslt_WorkSpaceSHA256 ws{};
  EXPECT_EQ(esl_initWorkSpaceHeader(&ws, sizeof(ws), 0), 0);
  EXPECT_EQ(esl_initSHA256(&ws), 0);
  EXPECT_EQ(esl_updateSHA256(&ws, 3, reinterpret_cast<const uint8_t*>("abc")), 0);
  uint8_t d[32];
  EXPECT_EQ(esl_finalizeSHA256(&ws, d), 0);
  static const uint8_t kAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::memcmp(d, kAbc, 32), 0);
  VCryptoModule m;
  const Block digest = m.Calculate_SHA256(Block(reinterpret_cast<const uint8_t*>("abc"), 3));
  EXPECT_EQ(std::memcmp(digest.data(), kAbc, 32), 0);
}

TEST(CryptoModule, KeysAndErrors) {
  Env env;
  VCryptoModule m(&env);
  // Constructing the module with an environment may already log. A line at this point counts as a
  // failed self test and is reported with its text.
  for (const auto& [level, text] : env.lines) ADD_FAILURE() << "self test: " << text;
  env.lines.clear();
  uint8_t sig[64];
  uint16_t len;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(m.ECDSA_Sign(sig, &len, data, 4));  // no key yet, nothing logged
  EXPECT_EQ(m.ECDSA_GetSignatureLength(), 0);
  // Lengths just below and above the 32 bytes of a P-256 private key. Both are refused without a
  // log line, unlike the BER errors below.
  EXPECT_FALSE(m.ECDSA_SetPrivateKey(Block(31)));
  EXPECT_FALSE(m.ECDSA_SetPrivateKey(Block(33)));
  EXPECT_TRUE(env.lines.empty());
  // Has the right length and the 0x04 marker, but with the other bytes zero it means x = 0, y = 1,
  // which doesn't satisfy the curve equation. Checking the format alone wouldn't catch it.
  Block offCurve(65);
  offCurve[0] = 4;
  offCurve[64] = 1;
  EXPECT_FALSE(m.ECDSA_SetPublicKey(offCurve));
  EXPECT_FALSE(m.ECDSA_Verify(data, 4, sig, 64));

  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    const char* detail;
  };
  // The first input is well formed but holds a single integer, so the search for the key runs past
  // it. The second announces 16 content bytes and has 2. The third uses a length form that DER
  // doesn't allow.
  const Case cases[] = {
      {"path beyond the children", {0x30, 0x03, 0x02, 0x01, 0x01}, "element not found"},
      {"length beyond the input", {0x30, 0x10, 0x02, 0x01}, "general error"},
      {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00}, "general error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, since the setter call at the end of the loop may log as well and the
    // count below has to be exactly one.
    env.lines.clear();
    const Block out = m.BERDecodePrivateKey(Block(c.der.data(), c.der.size()));
    EXPECT_EQ(out.size(), 0u);
    ASSERT_EQ(env.lines.size(), 1u);
    EXPECT_EQ(env.lines[0].first, 1);
    EXPECT_EQ(env.lines[0].second, std::string("Fatal error during 'BER decoding': ") + c.detail +
                                       ". Check your certificate and key configuration.");
    EXPECT_FALSE(m.ECDSA_SetBERPrivateKey(Block(c.der.data(), c.der.size())));
  }
}

// The C functions report 0 for success and 1 for failure, the reverse of the bool methods. They
// take raw pointers, so the key lengths, 32 for private and 65 for public, are passed along.
TEST(CryptoModule, CFunctionsSignAndValidate) {
  VCryptoModule m;
  Block priv, pub;
  ASSERT_TRUE(m.GenerateDHPair(priv, pub));  // a P-256 key pair serves ECDSA as well
  // sizeof counts the terminating zero, so 9 bytes are signed; validation has to use the same
  // size.
  const uint8_t data[] = "fragment";
  uint8_t sig[64];
  uint16_t len = 0;
  ASSERT_EQ(Crypto_GenerateEcdsaSignature(nullptr, sig, priv.data(), data, &len, 32, sizeof(data)), 0);
  EXPECT_EQ(Crypto_ValidateEcdsaSignature(nullptr, sig, pub.data(), data, len, 65, sizeof(data)), 0);
  sig[3] ^= 0x10;
  EXPECT_EQ(Crypto_ValidateEcdsaSignature(nullptr, sig, pub.data(), data, len, 65, sizeof(data)), 1);
  EXPECT_EQ(Crypto_GenerateEcdsaSignature(nullptr, sig, priv.data(), data, &len, 31, sizeof(data)), 1);
}

}  // namespace
