#include "DuvoKit/Clipboard/ClipboardTransfer.h"

#include "DuvoKit/Core/CHandle.h"
#include "DuvoKit/Core/Utf8.h"

#include <plist/plist.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

namespace duvo::ClipboardTransfer {

namespace {

using Plist = CHandle<void, plist_free>;
using EncodedPlist = CHandle<char, plist_to_bin_free>;

// What the reader builds from one transfer may not outgrow the most a receiver takes in: one
// data object listed under many items would otherwise multiply.
constexpr std::size_t maxDecodedBytes = static_cast<std::size_t>(maxParts) * partBytes;

// A type name travels as a C string and is re-encoded as UTF-16 by the encoder, so it must be
// well-formed UTF-8 without a zero byte; reading refuses anything else, so that every list
// read can be sent on unchanged.
// (A small helper until DuvoKit/Core has a shared UTF-8 decoder.)
bool isTypeName(std::string_view text) {
    bool sound = true;
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        if (step.codePoint <= 0) sound = false;
    });
    return sound;
}

// Reads the one shape a clipboard travels in straight from the bytes of a binary property
// list (bplist00): a top-level array of dictionaries whose values are strings or data. The
// shape has no room for nesting, so hostile input cannot make the reader recurse or loop, and
// every count, offset and reference is checked against the bytes before it is followed.
class ItemListReader {
public:
    explicit ItemListReader(const Bytes& bytes) : bytes_(bytes) {}

    std::optional<std::vector<ClipboardItem>> read();

private:
    // The object kinds of the shape, by the high half of their marker byte.
    enum class Kind : std::uint8_t { data = 0x4, ascii = 0x5, utf16 = 0x6, array = 0xA, dict = 0xD };
    // An object whose marker has been checked: `count` elements start at `start`, all within
    // the object area.
    struct Object {
        Kind kind;
        std::uint64_t count;
        std::size_t start;
    };

    static constexpr std::size_t headerBytes = 8;
    static constexpr std::size_t trailerBytes = 32;

    static bool isText(const Object& object) { return object.kind == Kind::ascii || object.kind == Kind::utf16; }

    bool readTrailer();
    std::optional<std::uint64_t> number(std::size_t at, std::size_t width, std::size_t end) const;
    std::optional<Object> object(std::uint64_t index) const;
    std::optional<std::uint64_t> reference(const Object& container, std::uint64_t slot) const;
    std::optional<std::string> text(const Object& object) const;
    Bytes bytes(const Object& object) const;

    const Bytes& bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t top_ = 0;
    // The objects lie between the header and the offset table, which starts at objectsEnd_.
    std::size_t objectsEnd_ = 0;
};

bool ItemListReader::readTrailer() {
    const std::size_t size = bytes_.size();
    if (size < headerBytes + trailerBytes) return false;
    if (!std::equal(bytes_.begin(), bytes_.begin() + headerBytes, "bplist00")) return false;

    const std::size_t trailer = size - trailerBytes;
    offsetSize_ = bytes_[trailer + 6];
    refSize_ = bytes_[trailer + 7];
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    objectCount_ = *number(trailer + 8, 8, size);
    top_ = *number(trailer + 16, 8, size);
    const std::uint64_t table = *number(trailer + 24, 8, size);

    if (table < headerBytes || table > trailer) return false;
    if (objectCount_ == 0 || top_ >= objectCount_) return false;
    // Compared by division: the product of a hostile count and offset size may not fit.
    if (objectCount_ > (trailer - table) / offsetSize_) return false;
    objectsEnd_ = static_cast<std::size_t>(table);
    return true;
}

// The unsigned big-endian integer of `width` bytes at `at`, if it ends by `end`.
std::optional<std::uint64_t> ItemListReader::number(std::size_t at, std::size_t width, std::size_t end) const {
    if (width > 8 || end > bytes_.size() || at > end || width > end - at) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes_[at + i];
    return value;
}

std::optional<ItemListReader::Object> ItemListReader::object(std::uint64_t index) const {
    if (index >= objectCount_) return std::nullopt;
    // readTrailer saw the whole table fit before the trailer.
    const std::size_t entry = objectsEnd_ + static_cast<std::size_t>(index) * offsetSize_;
    const std::uint64_t offset = *number(entry, offsetSize_, bytes_.size());
    if (offset < headerBytes || offset >= objectsEnd_) return std::nullopt;

    auto at = static_cast<std::size_t>(offset);
    const std::uint8_t marker = bytes_[at++];
    const auto kind = static_cast<Kind>(marker >> 4);
    std::uint64_t count = marker & 0xF;
    if (count == 0xF) {
        // A longer count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (at >= objectsEnd_) return std::nullopt;
        const std::uint8_t integer = bytes_[at++];
        if (integer >> 4 != 0x1 || (integer & 0xF) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (integer & 0xF);
        const auto longCount = number(at, width, objectsEnd_);
        if (!longCount) return std::nullopt;
        count = *longCount;
        at += width;
    }

    std::size_t elementSize = 0;
    switch (kind) {
    case Kind::data:
    case Kind::ascii:
        elementSize = 1;
        break;
    case Kind::utf16:
        elementSize = 2;
        break;
    case Kind::array:
        elementSize = refSize_;
        break;
    case Kind::dict:
        elementSize = 2 * refSize_;
        break;
    default:
        return std::nullopt;
    }
    if (count > (objectsEnd_ - at) / elementSize) return std::nullopt;
    return Object{kind, count, at};
}

std::optional<std::uint64_t> ItemListReader::reference(const Object& container, std::uint64_t slot) const {
    // object() saw every slot of the container fit in the object area.
    const auto index = number(container.start + static_cast<std::size_t>(slot) * refSize_, refSize_, objectsEnd_);
    if (!index || *index >= objectCount_) return std::nullopt;
    return index;
}

std::optional<std::string> ItemListReader::text(const Object& object) const {
    const auto count = static_cast<std::size_t>(object.count);
    const auto* begin = bytes_.data() + object.start;
    std::string decoded;
    if (object.kind == Kind::ascii) {
        if (std::any_of(begin, begin + count, [](std::uint8_t byte) { return byte >= 0x80; })) return std::nullopt;
        decoded.assign(begin, begin + count);
    } else if (object.kind == Kind::utf16) {
        decoded.reserve(count);
        auto unit = [&](std::size_t i) { return static_cast<char16_t>(begin[2 * i] << 8 | begin[2 * i + 1]); };
        for (std::size_t i = 0; i < count; ++i) {
            UChar32 c = unit(i);
            if (U16_IS_LEAD(c) && i + 1 < count && U16_IS_TRAIL(unit(i + 1))) {
                c = U16_GET_SUPPLEMENTARY(c, unit(i + 1));
                ++i;
            } else if (U16_IS_SURROGATE(c)) {
                return std::nullopt;
            }
            std::uint8_t utf8[U8_MAX_LENGTH];
            std::size_t length = 0;
            U8_APPEND_UNSAFE(utf8, length, c);
            decoded.append(utf8, utf8 + length);
        }
    } else {
        return std::nullopt;
    }
    return decoded;
}

Bytes ItemListReader::bytes(const Object& object) const {
    const auto* begin = bytes_.data() + object.start;
    return Bytes(begin, begin + static_cast<std::size_t>(object.count));
}

std::optional<std::vector<ClipboardItem>> ItemListReader::read() {
    if (!readTrailer()) return std::nullopt;
    const auto root = object(top_);
    if (!root || root->kind != Kind::array || root->count > maxItems) return std::nullopt;

    std::vector<ClipboardItem> items;
    std::size_t budget = maxDecodedBytes;
    for (std::uint64_t i = 0; i < root->count; ++i) {
        const auto entryIndex = reference(*root, i);
        const auto entry = entryIndex ? object(*entryIndex) : std::nullopt;
        if (!entry || entry->kind != Kind::dict) return std::nullopt;

        std::optional<Object> type;
        std::optional<Object> data;
        for (std::uint64_t k = 0; k < entry->count; ++k) {
            const auto keyIndex = reference(*entry, k);
            const auto valueIndex = reference(*entry, entry->count + k);
            const auto key = keyIndex ? object(*keyIndex) : std::nullopt;
            const auto value = valueIndex ? object(*valueIndex) : std::nullopt;
            if (!key || !value || !isText(*key) || !(isText(*value) || value->kind == Kind::data)) {
                return std::nullopt;
            }
            // Only a four-character key can be one of ours; others are skipped unread.
            if (key->count != 4) continue;
            const auto name = text(*key);
            if (!name) return std::nullopt;
            std::optional<Object>* slot = *name == "type" ? &type : *name == "data" ? &data : nullptr;
            if (!slot) continue;
            if (*slot) return std::nullopt;  // the same key twice
            *slot = value;
        }
        if (!type || !data || !isText(*type) || data->kind != Kind::data) return std::nullopt;

        // The budget is spent before anything is copied: a UTF-16 unit takes up to three
        // bytes as UTF-8.
        const std::uint64_t cost = type->count * (type->kind == Kind::utf16 ? 3 : 1) + data->count;
        if (cost > budget) return std::nullopt;
        budget -= static_cast<std::size_t>(cost);

        auto name = text(*type);
        if (!name || !isTypeName(*name)) return std::nullopt;
        items.push_back({std::move(*name), bytes(*data)});
    }
    return items;
}

}  // namespace

std::optional<std::vector<Bytes>> parts(const std::vector<ClipboardItem>& items) {
    if (items.size() > maxItems) return std::nullopt;
    Plist array(plist_new_array());
    if (!array) return std::nullopt;
    for (const auto& item : items) {
        if (!isTypeName(item.type)) return std::nullopt;
        plist_t entry = plist_new_dict();
        if (!entry) return std::nullopt;
        // The array owns the entry from here on, and the entry its values.
        plist_array_append_item(array.get(), entry);
        plist_dict_set_item(entry, "type", plist_new_string(item.type.c_str()));
        // An empty vector may have no storage at all; the encoder still wants an address.
        const char* data = item.data.empty() ? "" : reinterpret_cast<const char*>(item.data.data());
        plist_dict_set_item(entry, "data", plist_new_data(data, item.data.size()));
    }

    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(array.get(), &raw, &length);
    EncodedPlist encoded(raw);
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
    return ItemListReader(bytes).read();
}

}  // namespace duvo::ClipboardTransfer
