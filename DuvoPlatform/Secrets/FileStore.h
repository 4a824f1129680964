#pragma once

#include "DuvoPlatform/Secrets/SecretStore.h"

#include <filesystem>
#include <optional>

namespace duvo {

// Each account is one private file directly in a folder of its own: the folder is made 0700
// and each file is 0600 from its first byte, written whole to a new file that then replaces
// the old one, and links are never followed. Account names are plain file names.
class FileStore : public SecretStore {
public:
    // "Library/Application Support/Duvo/Secrets" under the home folder. Without a home folder
    // (HOME unset, empty or relative) the store has no folder: it holds nothing, and writing
    // fails rather than leave secrets in the folder the process happened to start in.
    FileStore();
    explicit FileStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::optional<std::filesystem::path>& directory() const { return directory_; }

    std::optional<Bytes> read(std::string_view account) const override;
    void write(const Bytes& value, std::string_view account) const override;
    void remove(std::string_view account) const override;

private:
    std::filesystem::path fileOf(std::string_view account) const;

    std::optional<std::filesystem::path> directory_;
};

}  // namespace duvo
