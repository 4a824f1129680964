/*
 * Builds the version line from a bundle's two version texts, each with a fallback of its own.
 */
#include "App/Shell/BrandWindows.h"

#include "DuvoPlatform/Support/BundleInfo.h"

namespace duvo::BrandWindows {

std::string version(const std::optional<BundleInfo>& info) {
    const auto shortVersion = info ? info->string("CFBundleShortVersionString") : std::nullopt;
    const auto build = info ? info->string("CFBundleVersion") : std::nullopt;
    // With no bundle at all this gives "Version 1.0 (1)".
    return "Version " + shortVersion.value_or("1.0") + " (" + build.value_or("1") + ")";
}

}  // namespace duvo::BrandWindows
