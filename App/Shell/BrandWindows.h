#pragma once

#include <optional>
#include <string>

namespace duvo {

class BundleInfo;

// What the welcome and About windows compute themselves; the views are WelcomeView.qml and
// AboutView.qml.
namespace BrandWindows {

// "Version <short> (<build>)" from the bundle's "CFBundleShortVersionString" and
// "CFBundleVersion"; a missing or non-text value reads "1.0" or "1".
std::string version(const std::optional<BundleInfo>& info);

}  // namespace BrandWindows
}  // namespace duvo
