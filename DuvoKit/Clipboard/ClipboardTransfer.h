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

// The parts, in order, whose concatenation is the items' encoding; at least one. None only
// when the encoder fails.
std::optional<std::vector<Bytes>> parts(const std::vector<ClipboardItem>& items);

// The items of an encoding, or none when the bytes are not a property list holding an array
// of item dictionaries.
std::optional<std::vector<ClipboardItem>> items(const Bytes& bytes);

}  // namespace duvo::ClipboardTransfer
