/*
 * Keeps each account's bytes in a file named after the account. Reading, writing and removing all
 * pass the name through the same check before touching the disk, and system call failures surface
 * as std::system_error with the errno value. Writing prepares the folder, fills and syncs a
 * temporary file, and renames it last, so a failure before the rename leaves the old secret in
 * place. Without a folder, reading finds nothing, removing does nothing and writing throws.
 */
#include "DuvoPlatform/Secrets/FileStore.h"

#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace duvo {

namespace {

// Reads errno on entry, so call it before anything else, such as a close, can overwrite the failed
// call's value.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Makes the folder and any missing parents. Folders this store makes are 0700 whatever the
// umask; a folder that exists keeps its mode, but a link in its place is refused.
void makeDirectory(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    // Grows the path one component at a time, parents first, because mkdir makes only the last
    // folder of a path.
    for (const auto& component : directory) {
        partial /= component;
        // The umask can take bits from mkdir's mode: 0300 would turn 0700 into 0400. The chmod
        // restores them, and only on a folder just made.
        if (::mkdir(partial.c_str(), 0700) == 0) {
            ::chmod(partial.c_str(), 0700);
        } else if (errno != EEXIST) {
            throwErrno("cannot make " + partial.string());
        }
    }
    struct stat info {};
    // EEXIST does not say what is there. lstat describes a link itself rather than its target, so
    // a link to a folder fails the S_ISDIR test.
    if (::lstat(directory.c_str(), &info) != 0) throwErrno("cannot inspect " + directory.string());
    if (!S_ISDIR(info.st_mode)) {
        throw std::system_error(ENOTDIR, std::generic_category(), directory.string() + " is not a folder");
    }
}

}  // namespace

FileStore::FileStore() : directory_(HomePaths::secretsFolder()) {}

// Needs `directory_` to be set, as it is dereferenced here. "host.key" passes, while "../x" is
// refused for its leading dot and its slash. Barring a leading dot also keeps accounts apart from
// the temporary files, whose names start with one.
std::filesystem::path FileStore::fileOf(std::string_view account) const {
    // Accounts are names of our own; anything that could leave the folder is refused.
    const bool plain = !account.empty() && account.front() != '.' &&
                       account.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string_view::npos;
    if (!plain) {
        throw std::system_error(EINVAL, std::generic_category(), "not an account name: " + std::string(account));
    }
    return *directory_ / std::string(account);
}

std::optional<Bytes> FileStore::read(std::string_view account) const {
    if (!directory_) return std::nullopt;
    const auto path = fileOf(account);
    // With O_NOFOLLOW a link in the file's place makes the open fail, which is thrown as an error
    // and not taken for a missing secret.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno("cannot open " + path.string());
    }
    // An empty file yields empty bytes, which differs from the nullopt of an absent one.
    Bytes bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int error = errno;
            ::close(descriptor);
            throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    ::close(descriptor);
    return bytes;
}

void FileStore::write(const Bytes& value, std::string_view account) const {
    if (!directory_) {
        throw std::runtime_error("secrets cannot be kept in files: HOME is not an absolute path");
    }
    // The name is checked before the folder is made, so a refused account leaves nothing behind on
    // disk.
    const auto path = fileOf(account);
    makeDirectory(*directory_);
    // A new file, private from its creation, then renamed over the old one: a reader sees the
    // old bytes or the new, never a part.
    const auto temporary = *directory_ / ("." + std::string(account) + "." + Uuid::random().text());
    // The temporary file lies in the same folder because rename cannot cross file systems. O_EXCL
    // makes the open fail if the name is already taken.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throwErrno("cannot create " + temporary.string());
    // For failures while the descriptor is open: it keeps errno, then closes and deletes the
    // temporary file. The rename below cleans up by itself, as the descriptor is closed by then.
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), what);
    };
    std::size_t written = 0;
    while (written < value.size()) {
        // A write may take only part: if 6 of 10 bytes go, the next round starts at offset 6 with
        // 4 left. An empty value skips the loop and stores an empty file.
        const ssize_t count = ::write(descriptor, value.data() + written, value.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + temporary.string());
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fchmod(descriptor, 0600) != 0) fail("cannot protect " + temporary.string());
    // Synced before the rename, so that a crash does not leave the account's name on contents that
    // had not reached the disk.
    if (::fsync(descriptor) != 0) fail("cannot write " + temporary.string());
    ::close(descriptor);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "cannot replace " + path.string());
    }
}

void FileStore::remove(std::string_view account) const {
    if (!directory_) return;
    const auto path = fileOf(account);
    // A file already gone counts as removed, so repeating the call is harmless. A link is itself
    // unlinked, not its target.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove " + path.string());
}

}  // namespace duvo
