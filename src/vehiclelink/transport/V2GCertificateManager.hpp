#pragma once
// The trust side of a plug's TLS server: the V2G and mobility-operator roots its secure context
// was loaded with. Verifies a vehicle's contract chain (DER, leaf first, then sub-CAs) against
// them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vehiclelink {

class V2GCertificateManager {
public:
    using Der = std::vector<std::uint8_t>;

    // PEM bundles of the roots; throws std::runtime_error when a bundle holds no certificate.
    V2GCertificateManager(const std::string& v2gRootsPem, const std::string& moRootsPem);
    ~V2GCertificateManager();
    V2GCertificateManager(const V2GCertificateManager&) = delete;
    V2GCertificateManager& operator=(const V2GCertificateManager&) = delete;

    // None when the leaf chains to one of the roots through the given sub-CAs (validity times
    // checked), else the reason.
    std::optional<std::string> verifyChain(const std::vector<Der>& chain) const;
    int rootCount() const { return roots_; }

private:
    struct Store;
    std::unique_ptr<Store> store_;
    int roots_ = 0;
};

}  // namespace vehiclelink
