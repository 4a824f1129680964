#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace duvo {

// Byte values kept by account name: the TLS identity and the trust records of paired Macs.
// The store never looks inside what it keeps. Implementations hold only their location, so
// they may be used from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value, or nothing when the account was never written or was removed.
    virtual std::optional<Bytes> read(std::string_view account) const = 0;
    // Stores the value, replacing any earlier one.
    virtual void write(const Bytes& value, std::string_view account) const = 0;
    // Removes the account; removing one that does not exist succeeds.
    virtual void remove(std::string_view account) const = 0;
};

// A failure of the keychain (the Secret Service): its status and the service's own message.
class SecretError : public std::runtime_error {
public:
    // The value read back from the keychain is not the value written.
    static constexpr std::int32_t dataNotAvailable = -25316;

    static SecretError keychain(std::int32_t status, std::string message = {});

    std::int32_t status() const { return status_; }

private:
    SecretError(std::int32_t status, const std::string& description)
        : std::runtime_error(description), status_(status) {}
    std::int32_t status_;
};

}  // namespace duvo
