#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// How a clipboard travels: as a binary property list, cut into parts that each fit into one
// signalling message.
namespace duvo::ClipboardTransfer {

// The size of every part but the last, in bytes.
constexpr std::size_t partBytes = 600'000;
// The most parts a receiver takes for one transfer (the size limit keeps senders at 34).
constexpr std::int64_t maxParts = 68;
// The most items one transfer holds. A clipboard carries at most one item per carried type;
// the bound keeps a list of many references to one item from multiplying what a reader builds.
constexpr std::size_t maxItems = 64;

// The parts, in order, whose concatenation is the items' encoding; at least one. None when the
// encoder fails, when there are more than maxItems items, or when a type is not UTF-8 text
// free of zero bytes.
std::optional<std::vector<Bytes>> parts(const std::vector<ClipboardItem>& items);

// The items of an encoding, or none when the bytes are not a binary property list holding an
// array of item dictionaries (values strings or data, nothing nested deeper), or break the
// limits above. Whatever is read here, parts() encodes again to the same items.
std::optional<std::vector<ClipboardItem>> items(const Bytes& bytes);

}  // namespace duvo::ClipboardTransfer
