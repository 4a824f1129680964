#pragma once

#include "DuvoPlatform/Secrets/SecretStore.h"

#include <string>

namespace duvo {

// Each account is one item of the user's Secret Service (the desktop keychain), found by the
// attributes "service" and "account"; the value is the item's secret.
class KeychainStore : public SecretStore {
public:
    explicit KeychainStore(std::string service) : service_(std::move(service)) {}

    const std::string& service() const { return service_; }

    std::optional<Bytes> read(std::string_view account) const override;
    void write(const Bytes& value, std::string_view account) const override;
    void remove(std::string_view account) const override;

private:
    std::string service_;
};

}  // namespace duvo
