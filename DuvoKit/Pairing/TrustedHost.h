#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One paired host, as the viewer keeps it (the item "trusted-hosts" holds a JSON array of
// them). The host is known by its certificate's fingerprint.
struct TrustedHost {
    std::string certificate{};
    std::string token{};
    std::string name{};
    Date paired{};
    std::optional<int> accent{};  // index into MacAccent::palette

    const std::string& id() const { return certificate; }

    // `list` without the host's earlier records, then `host` last with an accent: its own, else
    // the one its earlier record had, else the lowest one no other host uses.
    static std::vector<TrustedHost> adding(const TrustedHost& host, const std::vector<TrustedHost>& list);

    // Gives every host without an accent one, oldest pairing first; the order is kept.
    static std::vector<TrustedHost> withAccents(std::vector<TrustedHost> list);

    static constexpr auto fields() {
        return std::tuple{field("certificate", &TrustedHost::certificate), field("token", &TrustedHost::token),
                          field("name", &TrustedHost::name), field("paired", &TrustedHost::paired),
                          field("accent", &TrustedHost::accent)};
    }
    friend bool operator==(const TrustedHost&, const TrustedHost&) = default;
};

}  // namespace duvo
