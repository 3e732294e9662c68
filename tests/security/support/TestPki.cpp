/*
 * Issues throwaway certificates with OpenSSL and writes them to a directory for tests. makeCa(),
 * makeSubCa() and makeLeaf() all lead to issue(), which creates a key, fills in the certificate,
 * signs it and returns both as PEM text and as files. Issuers are passed back in as such results
 * and parsed again from their PEM, so no OpenSSL object outlives a call. PlugAndChargePki builds
 * complete hierarchies on top of this, and the helpers at the end provide temporary directories
 * and free ports.
 */
#include "security/support/TestPki.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace security::testing {

namespace {

// Turns a failed step into an exception that names it, so a broken fixture is reported at its
// source and not as a puzzling handshake error.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// P-256 is the default; ecPrivateKey() relies on its 32-byte private value.
KeyPtr newKey(bool rsa) {
    EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return KeyPtr(key, EVP_PKEY_free);
}

KeyPtr readKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    check(key != nullptr, "read key");
    return KeyPtr(key, EVP_PKEY_free);
}

CertPtr readCert(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    check(cert != nullptr, "read certificate");
    return CertPtr(cert, X509_free);
}

// The writer receives a memory BIO and must return 1 on success, as the PEM_write_bio functions
// do.
template <class F>
std::string toPem(F&& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(write(bio.get()) == 1, "write PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Copies the bytes, because data points into the BIO, which is freed on return.
    return std::string(data, std::size_t(size));
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Gives the extension code access to the certificate itself. The "hash" key identifier is
    // computed from its public key, so the key must be set before that extension is added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext() stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(ext);
}

void writeFile(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    check(out.good(), "write file");
}

}  // namespace

TestPki::TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
}

IssuedCertificate TestPki::makeCa(const CertificateRequest& request) {
    return issue(request, nullptr, true);
}

IssuedCertificate TestPki::makeLeaf(const CertificateRequest& request,
                                    const IssuedCertificate& issuer) {
    return issue(request, &issuer, false);
}

// A null issuer means self-signed. The ca flag chooses the extensions independently of that, which
// is how a sub-CA gets both an issuer and CA rights.
IssuedCertificate TestPki::issue(const CertificateRequest& request, const IssuedCertificate* issuer,
                                 bool ca) {
    KeyPtr key = newKey(request.rsa);
    CertPtr cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial_++);
    // The offset is counted in seconds from now, and a negative one lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(request.notBefore.count()));
    // An absolute end date such as "20491231235959Z" takes precedence over the relative one.
    if (request.notAfterUtc.empty())
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(request.notAfter.count()));
    else
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), request.notAfterUtc.c_str());
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                               -1, -1, 0);

    CertPtr issuerCert(nullptr, X509_free);
    KeyPtr issuerKey(nullptr, EVP_PKEY_free);
    if (issuer != nullptr) {
        issuerCert = readCert(issuer->certPem);
        issuerKey = readKey(issuer->keyPem);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
    } else {
        X509_set_issuer_name(cert.get(), name);
    }
    // Self-signed certificates act as their own issuer. The signing key below follows the same
    // choice.
    X509* signer = issuerCert ? issuerCert.get() : cert.get();
    if (ca) {
        // A negative path length sets no limit. With 1, one further CA may follow below this one;
        // with 0, it may issue end certificates only.
        addExtension(cert.get(), signer, NID_basic_constraints,
                     request.pathLength < 0 ? std::string("critical,CA:TRUE")
                                            : "critical,CA:TRUE,pathlen:" + std::to_string(request.pathLength));
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (request.contract) {
        // Contract certificates get a critical key usage, which the request may override, and no
        // extended key usage; clientAuth has no effect on this branch.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage,
                     request.keyUsage.empty() ? "critical,digitalSignature,nonRepudiation" : request.keyUsage);
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage,
                     request.clientAuth ? "clientAuth" : "serverAuth");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    std::string san;
    for (const auto& dns : request.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
    for (const auto& ip : request.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
    if (!san.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, san);
    // Signing comes last because the signature covers everything set above. X509_sign() returns
    // the signature's length, hence the test for a positive value.
    check(X509_sign(cert.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "sign");

    IssuedCertificate out;
    out.certPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    out.keyPem = toPem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    // The counter has already moved on, so serial_ - 1 is this certificate's number: serial 5
    // gives "localhost-5". It keeps files apart when several certificates share a common name.
    const std::string base = request.commonName + "-" + std::to_string(serial_ - 1);
    out.certFile = dir_ / (base + ".crt");
    out.keyFile = dir_ / (base + ".key");
    writeFile(out.certFile, out.certPem);
    writeFile(out.keyFile, out.keyPem);
    return out;
}

IssuedCertificate TestPki::makeSubCa(const CertificateRequest& request, const IssuedCertificate& issuer) {
    return issue(request, &issuer, true);
}

std::filesystem::path TestPki::writeEncryptedKey(const IssuedCertificate& cert, const std::string& passphrase,
                                                 const std::string& fileName) {
    KeyPtr key = readKey(cert.keyPem);
    const std::string pem = toPem([&](BIO* b) {
        // With neither a key string nor a callback given, OpenSSL takes the last argument as a
        // null-terminated passphrase. It is only read, which makes the const_cast acceptable.
        return PEM_write_bio_PrivateKey(b, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                        const_cast<char*>(passphrase.c_str()));
    });
    const auto path = dir_ / fileName;
    writeFile(path, pem);
    return path;
}

std::vector<std::uint8_t> toDer(const IssuedCertificate& issued) {
    CertPtr cert = readCert(issued.certPem);
    // A null pointer asks i2d_X509() to allocate the buffer, which must be released with
    // OPENSSL_free() after the copy.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    check(n > 0, "DER");
    std::vector<std::uint8_t> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

// Returns the raw private value of a P-256 key. An RSA key has no such parameter and throws.
std::vector<std::uint8_t> ecPrivateKey(const IssuedCertificate& cert) {
    KeyPtr key = readKey(cert.keyPem);
    BIGNUM* d = nullptr;
    check(EVP_PKEY_get_bn_param(key.get(), "priv", &d) == 1, "EC private key");
    std::vector<std::uint8_t> out(32);
    // Pads with zeros on the left, so a value that needs only 31 bytes still yields 32, the first
    // being 0. Without padding the length would vary from key to key.
    const int n = BN_bn2binpad(d, out.data(), 32);
    BN_clear_free(d);
    check(n == 32, "EC private key size");
    return out;
}

// Builds each hierarchy from the root down, since every certificate needs its issuer first. The
// three contract certificates carry the same emaid and differ in the chain above them.
PlugAndChargePki::PlugAndChargePki(TestPki& p, const std::string& id) : pki(p), emaid(id) {
    const auto expired = CertificateRequest{.notBefore = std::chrono::hours(-72), .notAfter = std::chrono::hours(-24)};
    v2gRoot = pki.makeCa({.commonName = "V2G Root CA"});
    // The path lengths match the depth: Sub-CA 1 allows one CA below it, and Sub-CA 2 allows none.
    cpoSub1 = pki.makeSubCa({.commonName = "CPO Sub-CA 1", .pathLength = 1}, v2gRoot);
    cpoSub2 = pki.makeSubCa({.commonName = "CPO Sub-CA 2", .pathLength = 0}, cpoSub1);
    secc = pki.makeLeaf({.commonName = "SECC"}, cpoSub2);
    moRoot = pki.makeCa({.commonName = "MO Root CA"});
    moSub1 = pki.makeSubCa({.commonName = "MO Sub-CA 1", .pathLength = 1}, moRoot);
    moSub2 = pki.makeSubCa({.commonName = "MO Sub-CA 2", .pathLength = 0}, moSub1);
    contract = pki.makeLeaf({.commonName = emaid, .contract = true}, moSub2);
    CertificateRequest expiredSub = expired;
    expiredSub.commonName = "MO Sub-CA 2 (expired)";
    expiredSub.pathLength = 0;
    // Only this intermediate is out of date. The contract issued under it keeps the request's
    // default dates, so a check of the leaf alone would not notice.
    expiredMoSub2 = pki.makeSubCa(expiredSub, moSub1);
    expiredContract = pki.makeLeaf({.commonName = emaid, .contract = true}, expiredMoSub2);
    // A separate root that signs the foreign chain and is not written by writeSeccFolder().
    foreignRoot = pki.makeCa({.commonName = "Foreign Root CA"});
    foreignSub = pki.makeSubCa({.commonName = "Foreign Sub-CA", .pathLength = 0}, foreignRoot);
    foreignContract = pki.makeLeaf({.commonName = emaid, .contract = true}, foreignSub);
}

void PlugAndChargePki::writeSeccFolder(const std::filesystem::path& folder, const std::string& passphrase) const {
    std::filesystem::create_directories(folder);
    // The leaf comes first, followed by its issuers in order, as TLS expects a chain. The root is
    // kept out and goes into a file of its own.
    writeFile(folder / "seccChain.pem", secc.certPem + cpoSub2.certPem + cpoSub1.certPem);
    writeFile(folder / "v2gRoot.pem", v2gRoot.certPem);
    writeFile(folder / "moRoot.pem", moRoot.certPem);
    const auto key = pki.writeEncryptedKey(secc, passphrase, "seccKey.pem");
    // The encrypted key is first written to the PKI's own directory and then copied. Overwriting
    // lets the same folder be filled again.
    std::filesystem::copy_file(key, folder / "seccKey.pem", std::filesystem::copy_options::overwrite_existing);
}

// DER certificates from the leaf upwards, without the root, which the verifying side has to hold
// itself. The other two chains follow the same order.
std::vector<std::vector<std::uint8_t>> PlugAndChargePki::contractChain() const {
    return {toDer(contract), toDer(moSub2), toDer(moSub1)};
}
std::vector<std::vector<std::uint8_t>> PlugAndChargePki::expiredChain() const {
    return {toDer(expiredContract), toDer(expiredMoSub2), toDer(moSub1)};
}
// One entry shorter than the others, since this hierarchy has a single sub-CA.
std::vector<std::vector<std::uint8_t>> PlugAndChargePki::foreignChain() const {
    return {toDer(foreignContract), toDer(foreignSub)};
}

std::filesystem::path TestPki::writePkcs12(const IssuedCertificate& leaf,
                                           const std::string& password,
                                           const std::string& fileName) {
    CertPtr cert = readCert(leaf.certPem);
    KeyPtr key = readKey(leaf.keyPem);
    PKCS12* p12 =
        PKCS12_create(password.c_str(), "client", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0);
    check(p12 != nullptr, "PKCS#12");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    i2d_PKCS12_bio(bio.get(), p12);
    PKCS12_free(p12);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    const auto path = dir_ / fileName;
    writeFile(path, std::string(data, std::size_t(size)));
    return path;
}

std::filesystem::path TestPki::writeBundle(const std::vector<const IssuedCertificate*>& certs,
                                           const std::string& fileName) {
    std::string all;
    // PEM blocks can simply be joined, and the file keeps the order of the list.
    for (const auto* c : certs) all += c->certPem;
    const auto path = dir_ / fileName;
    writeFile(path, all);
    return path;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "charger-test-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload does not report file system errors by throwing, which would end the
    // program if it happened in a destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {
// Binding to port 0 lets the system choose, and getsockname() reads the choice back. The socket is
// closed again before returning, so the number is not reserved and should be used soon.
unsigned short freePort(int type) {
    const int fd = socket(AF_INET, type, 0);
    check(fd >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    check(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0, "bind");
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}
}  // namespace

// TCP and UDP ports are separate number spaces, so a number found free for one says nothing about
// the other.
unsigned short freeTcpPort() {
    return freePort(SOCK_STREAM);
}
unsigned short freeUdpPort() {
    return freePort(SOCK_DGRAM);
}

}  // namespace security::testing
