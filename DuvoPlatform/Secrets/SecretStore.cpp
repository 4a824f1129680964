/*
 * Formats a keychain failure as one line, for example "keychain -25316 (unknown)" without a
 * message.
 */
#include "DuvoPlatform/Secrets/SecretStore.h"

namespace duvo {

SecretError SecretError::keychain(std::int32_t status, std::string message) {
    if (message.empty()) message = "unknown";
    return SecretError(status, "keychain " + std::to_string(status) + " (" + message + ")");
}

}  // namespace duvo
