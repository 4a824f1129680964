#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which pasteboard contents are carried between the two machines, and how much of them.
namespace duvo::ClipboardRules {

// The largest total size of the items of one clipboard, in bytes.
constexpr std::size_t limit = 20'000'000;

// The carried type identifiers, most preferred first.
constexpr std::array<std::string_view, 6> types{
    "public.utf8-plain-text", "public.url", "public.rtf", "public.html", "public.png", "public.tiff",
};

// Markers by which applications flag concealed, transient or generated contents (passwords,
// one-time codes): a pasteboard that carries any of them is never sent.
const std::set<std::string, std::less<>>& privateTypes();

// `types` are the identifiers the pasteboard offers; `data` fetches the bytes of one of them.
// Gives the items to send in order of preference, or none when nothing may or can be sent.
std::optional<std::vector<ClipboardItem>> select(
    const std::vector<std::string>& types,
    const std::function<std::optional<Bytes>(const std::string& type)>& data);

}  // namespace duvo::ClipboardRules
