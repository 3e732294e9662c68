/*
 * Wraps an OpenSSL certificate in a shared pointer that frees it with its last copy. Parsing and
 * adopting both end in own(), and the accessors read through the pointer without changing
 * ownership. Validity times go through timePointOf, which the two expiry tests reach by way of
 * notBefore and notAfter.
 */
#include "security/X509Certificate.hpp"

#include "security/CertificateError.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>

namespace security {

namespace {

std::shared_ptr<x509_st> own(X509* cert) {
    return std::shared_ptr<x509_st>(cert, X509_free);
}

std::chrono::system_clock::time_point timePointOf(const ASN1_TIME* time, const char* which) {
    std::tm tm{};
    // The null test has to come first: ASN1_TIME_to_tm takes a null time as the current time and
    // would succeed.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        throw CertificateError(std::string("certificate without a readable ") + which);
    // Counted on the calendar, not through time_t: the board's time_t ends in January 2038.
    using namespace std::chrono;
    // std::tm counts years from 1900 and months from 0: tm_year 138 with tm_mon 0 becomes January
    // 2038.
    const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday);
    return system_clock::time_point(day) + hours(tm.tm_hour) + minutes(tm.tm_min) +
           seconds(tm.tm_sec);
}

}  // namespace

X509Certificate X509Certificate::fromPem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) throw CertificateError("out of memory reading a certificate");
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    // Clears the queue after success and failure alike; the exception carries its own text.
    ERR_clear_error();
    if (cert == nullptr) throw CertificateError("no PEM certificate found");
    return X509Certificate(own(cert));
}

X509Certificate X509Certificate::adopt(x509_st* cert) {
    if (cert == nullptr) throw CertificateError("no certificate");
    return X509Certificate(own(cert));
}

std::string X509Certificate::toPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert_.get()) != 1)
        throw CertificateError("cannot write a certificate as PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's buffer, so the text is copied before the BIO is freed on
    // return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string X509Certificate::subject() const {
    // Given no buffer, OpenSSL allocates the text itself, hence the OPENSSL_free below.
    char* text = X509_NAME_oneline(X509_get_subject_name(cert_.get()), nullptr, 0);
    std::string result = text != nullptr ? text : "";
    OPENSSL_free(text);
    return result;
}

std::chrono::system_clock::time_point X509Certificate::notBefore() const {
    return timePointOf(X509_get0_notBefore(cert_.get()), "validity start");
}

std::chrono::system_clock::time_point X509Certificate::notAfter() const {
    return timePointOf(X509_get0_notAfter(cert_.get()), "validity end");
}

// The comparison is strict, as in isNotYetValid, so a certificate is still in its period at
// exactly its first and last instant.
bool X509Certificate::hasExpired(std::chrono::system_clock::time_point now) const {
    return notAfter() < now;
}

bool X509Certificate::isNotYetValid(std::chrono::system_clock::time_point now) const {
    return notBefore() > now;
}

// A certificate issued by another authority gives false just as an altered one does. The key is
// borrowed from the certificate and is not freed here.
bool X509Certificate::hasValidSelfSignature() const {
    EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    const bool valid = key != nullptr && X509_verify(cert_.get(), key) == 1;
    ERR_clear_error();
    return valid;
}

}  // namespace security
