#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Unpacks a downloaded update: an uncompressed tar archive (ustar) of the application folder.
// It runs only after the archive's signature was checked, and still trusts nothing in it:
// absolute names, ".." and links that lead out of the target are refused, links inside the
// application folder must also stay inside it, the application folder itself must be a real
// folder, nothing is written through a link, no entry replaces another, and only regular
// files, folders and relative links are made (no devices, hard links or set-id bits).
namespace duvo::UpdateArchive {

// Unpacks into `folder`, which must exist and be empty; `application` names the application
// folder the archive carries ("Duvo.app"). No value on success, else the reason; on failure
// the folder may hold part of the archive and is the caller's to remove.
std::optional<std::string> unpack(std::string_view archive, const std::filesystem::path& folder,
                                  const std::string& application);

}  // namespace duvo::UpdateArchive
