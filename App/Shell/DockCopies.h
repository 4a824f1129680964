#pragma once

#include "DuvoKit/Companions/DockApp.h"

#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// The Dock helper copies this program made, each with a random token stored with the copy and
// here. A "duvo-app" URL can come from any program or web page, so one is acted on only when
// it names a copy from this list with its token, for a host this Mac has paired.
namespace DockCopies {

// A fresh token for the copy with that bundle identifier, kept in the preferences; the copy
// carries it and sends it back in its URL's "token" item.
std::string issue(const std::string& helperID);

// The request of a URL that names a known copy with its token; none otherwise, with the
// reason in `refusal`. A URL DockApp::parse rejects gives none with an empty refusal.
std::optional<DockApp::Request> check(std::string_view url, std::string* refusal);

}  // namespace DockCopies

}  // namespace duvo
