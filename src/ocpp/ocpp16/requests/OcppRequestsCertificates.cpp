// ReceivedOcppMessageHandlers: InstallCertificate, GetInstalledCertificateIds and
// DeleteCertificate on the store of the central system's and the manufacturer's root
// certificates, which the controller's root certificates follow.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/ChargeCertificateData.hpp"
#include "ocpp/ocpp16/model/DeleteCertificateResponse.hpp"
#include "ocpp/ocpp16/model/GetInstalledCertificateIdResponse.hpp"
#include "ocpp/ocpp16/model/InstallCertificateRequest.hpp"
#include "ocpp/ocpp16/model/InstallCertificateResponse.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/util/HexText.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"
#include "security/X509Certificate.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

namespace ocpp {

namespace {

// Both the load from disk and the install request pass this check before a certificate joins
// installedCertificates_, so an entry of another type in the store file is dropped.
bool isRootType(std::string_view type) {
    return type == InstallCertificateRequest::CENTRAL_SYSTEM_ROOT_CERTIFICATE ||
           type == InstallCertificateRequest::MANUFACTURER_ROOT_CERTIFICATE;
}

// The lambda takes unsigned char because std::tolower has undefined behaviour for negative char
// values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Names match exactly, so "sha256" gives nullptr just as an unsupported algorithm does. hashDataOf
// and receiveDeleteCertificate both test for that nullptr.
const EVP_MD* digestOf(std::string_view algorithm) {
    if (algorithm == "SHA256") return EVP_sha256();
    if (algorithm == "SHA384") return EVP_sha384();
    if (algorithm == "SHA512") return EVP_sha512();
    return nullptr;
}

// The buffer has room for the largest digest OpenSSL makes, and `length` receives the size really
// used, 32 bytes for SHA-256. A failed digest gives an empty text instead of throwing.
std::string digest(const EVP_MD* md, const unsigned char* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, out, &length, md, nullptr) != 1) return {};
    return framework::hexText({out, length});
}

// Serial numbers in hex, lower case, without leading zeros.
std::string normalSerial(std::string serial) {
    // Makes two spellings of one number compare equal: "0A1F" and "a1f" both become "a1f". A text
    // of zeros only, or an empty one, becomes "0", so the result is never empty.
    serial = lower(std::move(serial));
    const auto first = serial.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : serial.substr(first);
}

}  // namespace

// Computes the identity by which certificates are compared, listed and deleted. An unknown
// algorithm or a missing native certificate gives a default record, so callers that take the
// algorithm from a request check it first. Nothing is cached: each call hashes again.
CertificateHashData ReceivedOcppMessageHandlers::hashDataOf(const security::X509Certificate& cert,
                                                             std::string_view algorithm) {
    CertificateHashData data;
    const EVP_MD* md = digestOf(algorithm);
    X509* x = cert.native();
    if (md == nullptr || x == nullptr) return data;
    data.hashAlgorithm = std::string(algorithm);
    unsigned char* name = nullptr;
    // With `name` null, i2d_X509_NAME allocates the buffer for the DER form itself, and it has to
    // be released with OPENSSL_free. On failure the pointer stays null, which OPENSSL_free
    // accepts.
    const int nameSize = i2d_X509_NAME(X509_get_issuer_name(x), &name);
    if (nameSize > 0) data.issuerNameHash = digest(md, name, static_cast<std::size_t>(nameSize));
    OPENSSL_free(name);
    // A root is its own issuer: the issuer's key is the certificate's own.
    if (const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x))
        data.issuerKeyHash = digest(md, key->data, static_cast<std::size_t>(key->length));
    // The BIGNUM and its hex text are both allocated for this code and freed here, each by its own
    // function. BN_bn2hex writes upper-case digits in pairs, so serial 0xA1F arrives as "0A1F" and
    // normalSerial turns it into "a1f".
    if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr)) {
        if (char* text = BN_bn2hex(serial)) {
            data.serialNumber = normalSerial(text);
            OPENSSL_free(text);
        }
        BN_free(serial);
    }
    return data;
}

std::string ReceivedOcppMessageHandlers::certificateStorePath() {
    return framework::Paths::resolve(std::string(CERTIFICATE_STORE_FILE)).string();
}

// Replaces the list in memory by what the file holds. An absent, unreadable or non-array store
// leaves the list empty and returns before applyRootCertificates, so the controller is then not
// given any new roots from here.
void ReceivedOcppMessageHandlers::loadCertificateStore() {
    installedCertificates_.clear();
    std::optional<std::string> content;
    try {
        content = framework::readFile(certificateStorePath());
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(),
                              "!!! Certificate store not read, starting without it: {}", e.what());
        return;
    }
    if (!content) return;
    const Json stored = framework::parseJson<Json>(*content, false);
    if (!stored.is_array()) {
        framework::logWarning(ocpp_.logger(), "!!! Certificate store unreadable, ignored");
        return;
    }
    for (const Json& entry : stored) {
        if (!entry.is_object() || !entry.contains("certificateType") || !entry.contains("pem"))
            continue;
        // The try block covers one entry, so a value that is not text or a PEM that does not parse
        // costs only that certificate and the loop goes on.
        try {
            const std::string type = entry["certificateType"].get<std::string>();
            if (!isRootType(type)) continue;
            installedCertificates_.push_back(
                {type, security::X509Certificate::fromPem(entry["pem"].get<std::string>())});
        } catch (const std::exception& e) {
            framework::logWarning(ocpp_.logger(), "!!! Stored certificate skipped: {}", e.what());
        }
    }
    applyRootCertificates();
}

// Writes the list it is given, not installedCertificates_. Callers can thus build the next state
// aside, store it, and take it over in memory only when this returns true. Errors from the PEM
// conversion and from the write both end as false.
bool ReceivedOcppMessageHandlers::storeCertificates(const std::vector<InstalledCertificate>& certs) {
    Json stored = Json::array();
    try {
        for (const auto& c : certs) stored.push_back({{"certificateType", c.type}, {"pem", c.cert.toPem()}});
        framework::writeFileAtomic(certificateStorePath(), stored.dump(2));
        return true;
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(), "!!! Certificate store not written: {}", e.what());
        return false;
    }
}

// Groups the flat list by type, in order of first appearance: types A, B, A give two entries, the
// first with two certificates. The whole set is handed over each time, and a type with no
// certificate left has no entry in it. Call it after every change of installedCertificates_.
void ReceivedOcppMessageHandlers::applyRootCertificates() {
    std::vector<ChargeCertificateData> byKind;
    for (const auto& c : installedCertificates_) {
        auto it = std::find_if(byKind.begin(), byKind.end(),
                               [&](const ChargeCertificateData& d) { return d.kind == c.type; });
        // insert may move the vector's elements, so `it` is taken anew from its result before it
        // is used below.
        if (it == byKind.end()) it = byKind.insert(byKind.end(), ChargeCertificateData{c.type, {}});
        it->x509certs.push_back(c.cert);
    }
    ocpp_.updateRootCertificates(byKind);
}

// --- InstallCertificate

framework::Deferred ReceivedOcppMessageHandlers::receiveInstallCertificate(MessagePtr request) {
    calls.emplace_back("receiveInstallCertificate");
    auto response = std::make_shared<InstallCertificateResponse>();
    // Each return of this method goes through this lambda, which logs the reason, fills in the
    // status and sends back the one response. The reason appears only in the log.
    const auto status = [&](std::string_view s, std::string_view why) {
        framework::logInfo(ocpp_.logger(), "*** InstallCertificate: {} ({})", s, why);
        response->field("status") = std::string(s);
        return answer(response);
    };
    const Value& typeField = request->field("certificateType");
    const Value& pemField = request->field("certificate");
    const std::string type = typeField.isText() ? std::string(typeField.text()) : std::string();
    if (!isRootType(type)) return status(InstallCertificateResponse::STATUS_REJECTED, "type");
    // The length limit is tested before parsing, so an oversized text never reaches the PEM
    // decoder.
    if (!pemField.isText() || pemField.text().size() > MAX_CERTIFICATE_PEM_LENGTH)
        return status(InstallCertificateResponse::STATUS_REJECTED, "no PEM text");
    std::optional<security::X509Certificate> cert;
    try {
        cert = security::X509Certificate::fromPem(pemField.text());
    } catch (const std::exception&) {
        return status(InstallCertificateResponse::STATUS_REJECTED, "no PEM certificate");
    }
    X509* x = cert->native();
    // Root certificates only: a CA that issued and signed itself, valid now.
    if (X509_check_ca(x) < 1 || X509_check_issued(x, x) != X509_V_OK)
        return status(InstallCertificateResponse::STATUS_REJECTED, "not a root CA certificate");
    if (!cert->hasValidSelfSignature())
        return status(InstallCertificateResponse::STATUS_REJECTED, "its signature does not verify");
    // The loop's wall clock gives seconds as a double; they are counted from the system_clock
    // epoch, so 1.5 becomes the point 1.5 s after it. Both validity checks below use this single
    // value.
    const auto now = std::chrono::system_clock::time_point{} +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::duration<double>(loop().wallSeconds()));
    if (cert->hasExpired(now)) return status(InstallCertificateResponse::STATUS_REJECTED, "expired");
    if (cert->isNotYetValid(now))
        return status(InstallCertificateResponse::STATUS_REJECTED, "not valid yet");

    const CertificateHashData id = hashDataOf(*cert, "SHA256");
    std::vector<InstalledCertificate> next;
    // A certificate already stored under the same type is left out here and added again below, so
    // a repeated install replaces it instead of making a duplicate. This also comes before the
    // limit check: with a full store, sending a stored certificate again still succeeds. The same
    // certificate under the other type is kept as a separate entry.
    for (const auto& c : installedCertificates_)
        if (!(c.type == type && hashDataOf(c.cert, "SHA256") == id)) next.push_back(c);
    if (next.size() >= MAX_INSTALLED_CERTIFICATES)
        return status(InstallCertificateResponse::STATUS_REJECTED, "the store is full");
    next.push_back({type, *cert});
    // The file is written before memory changes. If the write fails, installedCertificates_ and
    // the controller's roots both stay as they were and match the old store.
    if (!storeCertificates(next)) return status(InstallCertificateResponse::STATUS_FAILED, "not stored");
    installedCertificates_ = std::move(next);
    applyRootCertificates();
    return status(InstallCertificateResponse::STATUS_ACCEPTED, cert->subject());
}

// --- GetInstalledCertificateIds

framework::Deferred ReceivedOcppMessageHandlers::receiveGetInstalledCertificateId(MessagePtr request) {
    calls.emplace_back("receiveGetInstalledCertificateId");
    const Value& typeField = request->field("certificateType");
    const std::string type = typeField.isText() ? std::string(typeField.text()) : std::string();
    Json list = Json::array();
    for (const auto& c : installedCertificates_) {
        if (c.type != type) continue;
        // The listing uses SHA256 for every entry, while DeleteCertificate hashes with whichever
        // supported algorithm the request names.
        const CertificateHashData h = hashDataOf(c.cert, "SHA256");
        list.push_back({{"hashAlgorithm", h.hashAlgorithm},
                        {"issuerNameHash", h.issuerNameHash},
                        {"issuerKeyHash", h.issuerKeyHash},
                        {"serialNumber", h.serialNumber}});
    }
    auto response = std::make_shared<GetInstalledCertificateIdResponse>();
    // The status is chosen while `list` still has its entries; the move below may leave it empty.
    // An absent or unknown type matches no entry and ends as not found.
    response->field("status") = std::string(list.empty() ? GetInstalledCertificateIdResponse::STATUS_NOT_FOUND
                                                         : GetInstalledCertificateIdResponse::STATUS_ACCEPTED);
    if (!list.empty()) response->field("certificateHashData") = std::move(list);
    return answer(response);
}

// --- DeleteCertificate

framework::Deferred ReceivedOcppMessageHandlers::receiveDeleteCertificate(MessagePtr request) {
    calls.emplace_back("receiveDeleteCertificate");
    auto response = std::make_shared<DeleteCertificateResponse>();
    const auto status = [&](std::string_view s) {
        response->field("status") = std::string(s);
        return answer(response);
    };
    const Value& hashField = request->field("certificateHashData");
    if (!hashField.isRecord()) return status(DeleteCertificateResponse::STATUS_NOT_FOUND);
    const Node& hash = hashField.record();
    const auto text = [&](std::string_view name) {
        const Value& v = hash.field(name);
        return v.isText() ? std::string(v.text()) : std::string();
    };
    // Brings the request's values to the form hashDataOf produces, so a serial sent as "00A1"
    // matches a stored "a1". The algorithm name is kept as sent, and a missing field becomes "",
    // with the serial then "0".
    CertificateHashData wanted{text("hashAlgorithm"), lower(text("issuerNameHash")),
                               lower(text("issuerKeyHash")), normalSerial(text("serialNumber"))};
    // Has to come before the comparison: for an unknown algorithm hashDataOf returns a default
    // record that identifies no certificate.
    if (digestOf(wanted.hashAlgorithm) == nullptr) return status(DeleteCertificateResponse::STATUS_NOT_FOUND);
    std::vector<InstalledCertificate> next;
    // The type is not part of the comparison, so a root installed under both types is removed from
    // both by one request.
    for (const auto& c : installedCertificates_)
        if (!(hashDataOf(c.cert, wanted.hashAlgorithm) == wanted)) next.push_back(c);
    // Equal sizes mean nothing matched, and the file is not written again.
    if (next.size() == installedCertificates_.size())
        return status(DeleteCertificateResponse::STATUS_NOT_FOUND);
    // As with an install, the list in memory is replaced only after the file holds the new one, so
    // a failed write deletes nothing.
    if (!storeCertificates(next)) return status(DeleteCertificateResponse::STATUS_FAILED);
    installedCertificates_ = std::move(next);
    applyRootCertificates();
    framework::logInfo(ocpp_.logger(), "*** DeleteCertificate: {} left", installedCertificates_.size());
    return status(DeleteCertificateResponse::STATUS_ACCEPTED);
}

}  // namespace ocpp
