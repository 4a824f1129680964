/*
 * Reads the top level of an application's property list into two maps, from which later lookups
 * are answered without touching the file again. Text goes into both maps and numbers only into the
 * one for textual forms, so `string` finds nothing for a number while `text` gives its digits. The
 * running application's own folder is worked out from the path of its executable.
 */
#include "DuvoPlatform/Support/BundleInfo.h"

#include "DuvoKit/Core/CHandle.h"

#include <QCoreApplication>
#include <QDir>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace duvo {

namespace {

using Plist = CHandle<void, plist_free>;

// libplist 2.2 hands out keys, string values and dictionary iterators from malloc.
void freeMalloced(void* memory) { std::free(memory); }
using PlistDictIter = CHandle<void, freeMalloced>;
using PlistText = CHandle<char, freeMalloced>;

}  // namespace

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& bundle) {
    std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    // An Info.plist is a few kilobytes; anything huge is not one.
    if (data.empty() || data.size() > 16 * 1024 * 1024) return std::nullopt;

    plist_t parsed = nullptr;
    // The size check above keeps the cast to 32 bits lossless. A failed parse leaves `parsed`
    // null, which the check of `root` catches.
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &parsed);
    const Plist root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

    BundleInfo info;
    plist_dict_iter created = nullptr;
    plist_dict_new_iter(root.get(), &created);
    const PlistDictIter iterator(created);
    for (;;) {
        char* nextKey = nullptr;
        plist_t value = nullptr;
        // The key is a copy to be freed here, but the value still belongs to `root` and must not
        // be freed. A null key marks the end of the dictionary.
        plist_dict_next_item(root.get(), iterator.get(), &nextKey, &value);
        const PlistText key(nextKey);
        if (!key) break;
        const std::string name(key.get());
        switch (plist_get_node_type(value)) {
        case PLIST_STRING: {
            char* copied = nullptr;
            plist_get_string_val(value, &copied);
            const PlistText text(copied);
            if (text) {
                info.strings_[name] = text.get();
                info.texts_[name] = text.get();
            }
            break;
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(value, &number);
            info.texts_[name] = std::to_string(number);
            break;
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(value, &number);
            char text[64];
            // Fifteen significant digits hide binary rounding: 1.1 is written as "1.1", and 2.0 as
            // "2".
            std::snprintf(text, sizeof text, "%.15g", number);
            info.texts_[name] = text;
            break;
        }
        // Booleans, dates, data, arrays and nested dictionaries are left out, so both lookups
        // return nothing for their keys.
        default:
            break;
        }
    }
    return info;
}

std::optional<std::string> BundleInfo::string(const std::string& key) const {
    const auto it = strings_.find(key);
    if (it == strings_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> BundleInfo::text(const std::string& key) const {
    const auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::filesystem::path BundleInfo::mainBundle() {
    // Qt knows the executable's folder only once the application object exists; before that the
    // path is empty.
    if (!QCoreApplication::instance()) return {};
    QDir folder(QCoreApplication::applicationDirPath());
    // From "/opt/Duvo.app/Contents/MacOS" the first step gives "/opt/Duvo.app/Contents", the
    // second "/opt/Duvo.app".
    folder.cdUp();
    folder.cdUp();
    return folder.absolutePath().toStdString();
}

}  // namespace duvo
