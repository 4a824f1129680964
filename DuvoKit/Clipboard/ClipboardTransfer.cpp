#include "DuvoKit/Clipboard/ClipboardTransfer.h"

#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace duvo::ClipboardTransfer {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct BinFree {
    void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};

}  // namespace

std::optional<std::vector<Bytes>> parts(const std::vector<ClipboardItem>& items) {
    Plist array(plist_new_array());
    if (!array) return std::nullopt;
    for (const auto& item : items) {
        // A type with a zero byte would be cut short by the C strings of the encoder.
        if (item.type.find('\0') != std::string::npos) return std::nullopt;
        plist_t entry = plist_new_dict();
        if (!entry) return std::nullopt;
        plist_array_append_item(array.get(), entry);
        plist_dict_set_item(entry, "type", plist_new_string(item.type.c_str()));
        // An empty vector may have no storage at all; the encoder still wants an address.
        const char* data = item.data.empty() ? "" : reinterpret_cast<const char*>(item.data.data());
        plist_dict_set_item(entry, "data", plist_new_data(data, item.data.size()));
    }

    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(array.get(), &raw, &length);
    std::unique_ptr<char, BinFree> encoded(raw);
    if (!encoded || length == 0) return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.get());
    std::vector<Bytes> pieces;
    for (std::size_t offset = 0; offset < length; offset += partBytes) {
        const std::size_t size = std::min<std::size_t>(partBytes, length - offset);
        pieces.emplace_back(bytes + offset, bytes + offset + size);
    }
    return pieces;
}

std::optional<std::vector<ClipboardItem>> items(const Bytes& bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
    Plist root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;

    std::vector<ClipboardItem> decoded;
    const std::uint32_t count = plist_array_get_size(root.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t entry = plist_array_get_item(root.get(), i);
        if (!entry || plist_get_node_type(entry) != PLIST_DICT) return std::nullopt;
        plist_t type = plist_dict_get_item(entry, "type");
        plist_t data = plist_dict_get_item(entry, "data");
        if (!type || plist_get_node_type(type) != PLIST_STRING) return std::nullopt;
        if (!data || plist_get_node_type(data) != PLIST_DATA) return std::nullopt;

        std::uint64_t typeLength = 0;
        const char* typeText = plist_get_string_ptr(type, &typeLength);
        std::uint64_t dataLength = 0;
        const char* dataBytes = plist_get_data_ptr(data, &dataLength);
        if (!typeText || (!dataBytes && dataLength > 0)) return std::nullopt;

        ClipboardItem item;
        item.type.assign(typeText, typeLength);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(dataBytes);
        if (dataLength > 0) item.data.assign(begin, begin + dataLength);
        decoded.push_back(std::move(item));
    }
    return decoded;
}

}  // namespace duvo::ClipboardTransfer
