// Update archives, unpacked into a private folder. What unpacks stays inside it (no link
// leads out, no set-id or shared-write bits, only files, folders and links), and the tree
// written back as an archive by our writer unpacks to the same tree.
#include "DuvoPlatform/Updates/UpdateArchive.h"

#include "FuzzInput.h"
#include "Tar.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace duvo;
namespace fs = std::filesystem;

// The application folder an update carries; links inside it must stay inside it.
const std::string application = "Duvo.app";

const fs::path& privateFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "duvo-fuzz-archive-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

std::string contentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Every entry under `root` by its relative name, as our writer would write it.
std::map<std::string, fuzz::TarEntry> treeOf(const fs::path& root) {
    std::map<std::string, fuzz::TarEntry> tree;
    const std::string inside = fs::canonical(root).string() + "/";
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        fuzz::require(::lstat(item.path().c_str(), &info) == 0, "an unpacked entry cannot be read");
        // A link's own bits mean nothing; every other entry must have none of these.
        fuzz::require(S_ISLNK(info.st_mode) || (info.st_mode & 07022) == 0,
                      "an unpacked entry has set-id, sticky or shared-write bits");
        // Lexically: fs::relative would follow a link to the entry it names.
        fuzz::TarEntry entry{item.path().lexically_relative(root).string()};
        entry.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            entry.type = '2';
            entry.link = fs::read_symlink(item.path()).string();
            entry.mode = 0777;
            const auto resolved = fs::weakly_canonical(item.path()).string();
            fuzz::require(resolved + "/" == inside || resolved.starts_with(inside), "an unpacked link leads out");
            if (entry.name.starts_with(application + "/")) {
                fuzz::require(resolved.starts_with(inside + application + "/") || resolved + "/" == inside + application + "/",
                              "a link in the application folder leads out of it");
            }
        } else if (S_ISDIR(info.st_mode)) {
            entry.type = '5';
        } else {
            fuzz::require(S_ISREG(info.st_mode), "an unpacked entry is neither file, folder nor link");
            entry.content = contentOf(item.path());
        }
        tree.emplace(entry.name, entry);
    }
    return tree;
}

bool sameTree(const std::map<std::string, fuzz::TarEntry>& a, const std::map<std::string, fuzz::TarEntry>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.type != j->second.type || i->second.content != j->second.content ||
            i->second.link != j->second.link || i->second.mode != j->second.mode) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path first = privateFolder() / "first";
    const fs::path second = privateFolder() / "second";
    fs::remove_all(first);
    fs::remove_all(second);
    fs::create_directory(first);
    fs::create_directory(second);

    if (!UpdateArchive::unpack(fuzz::text(data, size), first, application)) {
        const auto tree = treeOf(first);
        std::string archive;
        bool writable = true;
        for (const auto& [name, entry] : tree) {
            const auto written = fuzz::tarEntry(entry);
            writable = writable && written;
            if (written) archive += *written;
        }
        // A name only our writer cannot split (ustar's fields) is no finding.
        if (writable) {
            archive += fuzz::tarEnd();
            const auto again = UpdateArchive::unpack(archive, second, application);
            if (again) std::fprintf(stderr, "written again and refused: %s\n", again->c_str());
            fuzz::require(!again, "an unpacked tree, written again, does not unpack");
            fuzz::require(sameTree(tree, treeOf(second)), "an unpacked tree, written again, unpacks different");
        }
    }
    fs::remove_all(first);
    fs::remove_all(second);
    return 0;
}
