/*
 * Rewrites two exact profile-level-id values in a session description and copies the rest as it
 * stands.
 */
#include "DuvoKit/Link/SDP.h"

namespace duvo::SDP {

namespace {

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` cannot
    // loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string raisingH264Level(std::string_view description) {
    std::string text = replacingAll(std::string(description), "profile-level-id=640c1f", "profile-level-id=640c34");
    return replacingAll(std::move(text), "profile-level-id=42e01f", "profile-level-id=42e034");
}

}  // namespace duvo::SDP
