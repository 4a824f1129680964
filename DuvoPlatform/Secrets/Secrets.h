#pragma once

#include "DuvoPlatform/Secrets/SecretStore.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace duvo {

// Chooses, once per run, where secrets are kept.
class Secrets {
public:
    Secrets() = delete;

    // The accounts Duvo keeps.
    static constexpr std::string_view identityAccount = "tls-identity";
    static constexpr std::string_view trustedViewersAccount = "trusted-viewers";
    static constexpr std::string_view trustedHostsAccount = "trusted-hosts";
    static constexpr std::string_view probeAccount = "probe";

    // Writes a fresh probe value to the keychain and reads it back, on a thread of its own;
    // the keychain is chosen when that works within the limit, the files otherwise. Waits for
    // the answer, never fails, and logs the choice under "secrets".
    //
    // Nothing kept in one store is lost by a run that used the other: with the keychain
    // chosen, an account that only the files hold (written by an earlier run whose keychain
    // did not answer) is moved into the keychain; an account both hold keeps the keychain's
    // value and the file stays where it is, untouched.
    static std::shared_ptr<SecretStore> open(std::shared_ptr<SecretStore> keychain, std::shared_ptr<SecretStore> files,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));
};

}  // namespace duvo
