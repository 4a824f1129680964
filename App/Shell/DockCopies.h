#pragma once

#include "DuvoKit/Companions/DockApp.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace duvo {

// The Dock helper copies this program made, each with a random token stored with the copy and
// here. A "duvo-app" URL can come from any program or web page, so one is acted on only when
// it names a copy from this list with its token, for a host this Mac has paired.
namespace DockCopies {

// A fresh token for the copy with that bundle identifier, kept in the preferences; the copy
// carries it and sends it back in its URL's "token" item.
std::string issue(const std::string& helperID);

// Where a copy is: its id and its desktop entry.
struct Copy {
    std::string helperID;
    std::filesystem::path entry;
};

// The Dock helper program of this copy of Duvo: Contents/Library/Helpers in its folder.
std::filesystem::path helperProgram();

// Makes the copy that stands for the application `app` (display name `name`) of `host`: its
// desktop entry "<helperID>.desktop" in `applicationsFolder` (where the helper reads it), which
// starts `program` with the copy's id and carries the host, the application and a fresh token.
// Making it again replaces entry and token. The copy, or the error's text.
std::variant<Copy, std::string> make(const std::string& app, const std::string& name, const std::string& host,
                                     const std::filesystem::path& program,
                                     const std::filesystem::path& applicationsFolder);

// The request of a URL that names a known copy with its token; none otherwise, with the
// reason in `refusal`. A URL DockApp::parse rejects gives none with an empty refusal.
std::optional<DockApp::Request> check(std::string_view url, std::string* refusal);

}  // namespace DockCopies

}  // namespace duvo
