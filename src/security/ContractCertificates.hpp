#pragma once
// A vehicle's Plug & Charge contract certificates (ISO 15118-2): the plausibility of each DER
// certificate, the chain built from the contract certificate and its sub-CAs as the vehicle sent
// them, and the certificate manager of a plug's TLS server that verifies such a chain against the
// V2G and mobility-operator roots the server was loaded with. Times are the caller's clock (the
// loop's wall time), counted on the calendar, so they hold past 2038 on 32-bit boards.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace security {

using Der = std::vector<std::uint8_t>;

// (plausible, message): the bytes are exactly one X.509 certificate whose validity covers `now`.
// The message names the subject and the validity, or says which check failed.
std::pair<bool, std::string> checkContractCertificatePlausibility(std::span<const std::uint8_t> certDer,
                                                                  std::chrono::system_clock::time_point now);

// The contract id (eMAID) a contract certificate names: the common name of its subject; none when
// the bytes are no certificate or name no common name.
std::optional<std::string> contractIdOfCertificate(std::span<const std::uint8_t> certDer);

// Whether two eMAIDs name one contract: compared without the "-" separators and without case,
// as the eMAID format allows them; an empty id matches nothing.
bool sameContractId(std::string_view a, std::string_view b);

// The contract certificate and its sub-CAs, parsed once.
class ContractChain {
public:
    ContractChain(ContractChain&&) noexcept;
    ContractChain& operator=(ContractChain&&) noexcept;
    ~ContractChain();
    std::size_t size() const;

private:
    friend ContractChain createChargeCertificateFromEvContractChain(const std::vector<Der>& certChain);
    friend class ChargeCertificateManager;
    struct Parts;
    explicit ContractChain(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Contract certificate first, then the sub-CAs in the vehicle's order. Throws CertificateError
// for an empty chain or a certificate that does not parse (which one, counted from 0).
ContractChain createChargeCertificateFromEvContractChain(const std::vector<Der>& certChain);

class ChargeCertificateManager {
public:
    // PEM bundles of the roots; throws CertificateError when they hold no certificate at all.
    ChargeCertificateManager(const std::string& v2gRootsPem, const std::string& moRootsPem);
    ~ChargeCertificateManager();
    ChargeCertificateManager(const ChargeCertificateManager&) = delete;
    ChargeCertificateManager& operator=(const ChargeCertificateManager&) = delete;

    // Sub-CAs a contract certificate's path to its root may pass (ISO 15118-2).
    static constexpr int MAX_CONTRACT_SUB_CAS = 2;

    // None when the contract certificate is an end-entity certificate allowed to sign and leads
    // through at most MAX_CONTRACT_SUB_CAS sub-CAs to one of the roots, with every certificate valid at `now` and every
    // issuer a CA allowed to issue at that depth; otherwise the reason (and the certificate it
    // concerns).
    std::optional<std::string> verifyChain(const ContractChain& chain, std::chrono::system_clock::time_point now) const;
    int rootCount() const { return roots_; }

private:
    struct Store;
    std::unique_ptr<Store> store_;
    int roots_ = 0;
};

}  // namespace security
