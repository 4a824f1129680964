#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace duvo {

// What a Dock helper copy stands for, read from its own desktop entry in the user's
// applications folder: "<helperID>.desktop", written by the main application when it made the
// copy. The copy's one argument names it; nothing else it is given picks a file.
struct HelperCopy {
    std::string helperID;
    std::string host;  // the host's device id; empty when the entry has none
    std::string app;   // the remote application's id; empty when the entry has none
    std::string token; // the token Duvo stored with the copy; empty when the entry has none

    // The user's applications folder: $XDG_DATA_HOME/applications, or
    // $HOME/.local/share/applications when XDG_DATA_HOME is unset or relative.
    static std::optional<std::filesystem::path> applicationsFolder();

    // The copy named by `helperID`, or the message to print when it names none: an argument
    // that is not a copy id, or a copy without a readable entry.
    static std::variant<HelperCopy, std::string> read(const std::string& helperID,
                                                      const std::filesystem::path& applicationsFolder);
};

}  // namespace duvo
