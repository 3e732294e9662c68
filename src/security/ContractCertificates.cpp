#include "security/ContractCertificates.hpp"

#include "security/CertificateError.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>
#include <limits>

namespace security {

namespace {

using Clock = std::chrono::system_clock;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Exactly one DER certificate, no bytes after it.
CertPtr parse(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return CertPtr(nullptr, X509_free);
    const unsigned char* p = der.data();
    CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    ERR_clear_error();
    if (cert && p != der.data() + der.size()) cert.reset();
    return cert;
}

std::optional<Clock::time_point> timeOf(const ASN1_TIME* t) {
    std::tm tm{};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
    using namespace std::chrono;
    const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday);
    return Clock::time_point(day) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

std::string text(const ASN1_TIME* t) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "?";
    ASN1_TIME_print(bio, t);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    return out;
}

std::string subjectOf(X509* cert) {
    char* line = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    std::string out = line ? line : "";
    OPENSSL_free(line);
    return out;
}

int addBundle(X509_STORE* store, const std::string& pem) {
    if (pem.empty()) return 0;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    return added;
}

// Why the contract certificate cannot be one: a CA (a root or sub-CA sent in its place) or a key
// whose usage excludes signatures; none for an end-entity certificate that may sign.
std::optional<std::string> notAnEndEntitySigner(X509* leaf) {
    if (X509_check_ca(leaf) != 0) return "the contract certificate is a CA certificate (" + subjectOf(leaf) + ")";
    const bool usageGiven = (X509_get_extension_flags(leaf) & EXFLAG_KUSAGE) != 0;
    if (usageGiven && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)
        return "the contract certificate's key may not sign (" + subjectOf(leaf) + ")";
    return std::nullopt;
}

// The eMAID as compared: separators dropped, letters in upper case.
std::string normalizedContractId(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (const char c : id)
        if (c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace

std::optional<std::string> contractIdOfCertificate(std::span<const std::uint8_t> certDer) {
    const CertPtr cert = parse(certDer);
    if (!cert) return std::nullopt;
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    const ASN1_STRING* data = index < 0 ? nullptr : X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
    ERR_clear_error();
    if (length < 0) return std::nullopt;
    std::string id(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return id;
}

bool sameContractId(std::string_view a, std::string_view b) {
    const std::string left = normalizedContractId(a);
    return !left.empty() && left == normalizedContractId(b);
}

std::pair<bool, std::string> checkContractCertificatePlausibility(std::span<const std::uint8_t> certDer,
                                                                  Clock::time_point now) {
    const CertPtr cert = parse(certDer);
    if (!cert) return {false, "not a DER X.509 certificate (" + std::to_string(certDer.size()) + " bytes)"};
    const ASN1_TIME* from = X509_get0_notBefore(cert.get());
    const ASN1_TIME* until = X509_get0_notAfter(cert.get());
    const auto start = timeOf(from);
    const auto end = timeOf(until);
    const std::string subject = subjectOf(cert.get());
    if (!start || !end) return {false, subject + ": unreadable validity"};
    if (now < *start) return {false, subject + ": not valid before " + text(from)};
    if (*end < now) return {false, subject + ": expired on " + text(until)};
    return {true, subject + ": valid from " + text(from) + " until " + text(until)};
}

struct ContractChain::Parts {
    CertPtr leaf{nullptr, X509_free};
    STACK_OF(X509)* subCas = sk_X509_new_null();
    ~Parts() { sk_X509_pop_free(subCas, X509_free); }
};

ContractChain::ContractChain(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
ContractChain::ContractChain(ContractChain&&) noexcept = default;
ContractChain& ContractChain::operator=(ContractChain&&) noexcept = default;
ContractChain::~ContractChain() = default;

std::size_t ContractChain::size() const {
    return parts_ ? 1 + static_cast<std::size_t>(sk_X509_num(parts_->subCas)) : 0;
}

ContractChain createChargeCertificateFromEvContractChain(const std::vector<Der>& certChain) {
    if (certChain.empty()) throw CertificateError("empty contract certificate chain");
    auto parts = std::make_unique<ContractChain::Parts>();
    if (!parts->subCas) throw CertificateError("out of memory building a certificate chain");
    for (std::size_t i = 0; i < certChain.size(); ++i) {
        CertPtr cert = parse(certChain[i]);
        if (!cert) throw CertificateError("certificate " + std::to_string(i) + " of the contract chain does not parse");
        if (i == 0) {
            parts->leaf = std::move(cert);
        } else if (sk_X509_push(parts->subCas, cert.get()) > 0) {
            cert.release();
        } else {
            throw CertificateError("out of memory building a certificate chain");
        }
    }
    return ContractChain(std::move(parts));
}

struct ChargeCertificateManager::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

ChargeCertificateManager::ChargeCertificateManager(const std::string& v2gRootsPem, const std::string& moRootsPem)
    : store_(std::make_unique<Store>()) {
    if (!store_->store) throw CertificateError("out of memory creating a certificate store");
    roots_ = addBundle(store_->store, v2gRootsPem) + addBundle(store_->store, moRootsPem);
    if (roots_ == 0) throw CertificateError("no root certificate");
}

ChargeCertificateManager::~ChargeCertificateManager() = default;

std::optional<std::string> ChargeCertificateManager::verifyChain(const ContractChain& chain,
                                                                 Clock::time_point now) const {
    if (!chain.parts_ || !chain.parts_->leaf) return std::string("empty contract certificate chain");
    if (auto refused = notAnEndEntitySigner(chain.parts_->leaf.get())) return refused;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store_->store, chain.parts_->leaf.get(), chain.parts_->subCas) != 1) {
        ERR_clear_error();
        return std::string("cannot set up the verification");
    }
    // A contract leads to its root through at most MAX_CONTRACT_SUB_CAS sub-CAs.
    X509_VERIFY_PARAM_set_depth(X509_STORE_CTX_get0_param(ctx.get()), MAX_CONTRACT_SUB_CAS);
    // OpenSSL takes the time as time_t; a 32-bit time_t stops at its end.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto limit = static_cast<long long>(std::numeric_limits<std::time_t>::max());
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<std::time_t>(seconds < 0 ? 0 : seconds > limit ? limit : seconds));
    std::optional<std::string> error;
    if (X509_verify_cert(ctx.get()) != 1) {
        const int code = X509_STORE_CTX_get_error(ctx.get());
        std::string reason = X509_verify_cert_error_string(code);
        if (X509* at = X509_STORE_CTX_get_current_cert(ctx.get())) reason += " (" + subjectOf(at) + ")";
        error = std::move(reason);
    }
    ERR_clear_error();
    return error;
}

}  // namespace security
