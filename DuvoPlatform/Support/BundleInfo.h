#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace duvo {

// The values of an application folder's "Contents/Info.plist" (XML or binary), read once.
class BundleInfo {
public:
    // No value when the file is missing or is not a property list with a dictionary at its top.
    static std::optional<BundleInfo> read(const std::filesystem::path& bundle);

    // The value of `key` when it is text.
    std::optional<std::string> string(const std::string& key) const;
    // The value of `key` in its plain textual form: text as it is, numbers written out.
    std::optional<std::string> text(const std::string& key) const;

    // The folder of the running application: two levels above its executable
    // ("Duvo.app/Contents/MacOS/Duvo").
    static std::filesystem::path mainBundle();

private:
    std::map<std::string, std::string> strings_;
    std::map<std::string, std::string> texts_;
};

}  // namespace duvo
