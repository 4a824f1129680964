#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace duvo {

// One application installed on the host that a viewer may launch there.
struct AppInfo {
    std::string bundleID;
    std::string name;

    // Whether an installed bundle belongs in the list offered to viewers: it needs an
    // identifier, must be a regular application, and must not be one the host never shares.
    static bool listable(const std::optional<std::string>& bundleID, bool backgroundOnly, bool agent,
                         const std::set<std::string>& never);

    static constexpr auto fields() {
        return std::tuple{field("bundleID", &AppInfo::bundleID), field("name", &AppInfo::name)};
    }
    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace duvo

template <>
struct std::hash<duvo::AppInfo> {
    std::size_t operator()(const duvo::AppInfo& app) const noexcept {
        return std::hash<std::string>{}(app.bundleID) * 31 + std::hash<std::string>{}(app.name);
    }
};
