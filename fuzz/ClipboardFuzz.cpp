// Clipboard transfers from the other machine. Tag 0: the rest is one transfer's whole encoding,
// a binary property list. Otherwise a series of `clipboard` messages (records: tag = transfer
// number, bytes = part (1 byte), parts (1 byte) and the part's bytes) into one assembler. Items
// that are read are written by our encoder into parts that an assembler joins to the same items.
#include "DuvoKit/Clipboard/ClipboardAssembler.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"

#include "FuzzInput.h"

namespace {

using namespace duvo;

Uuid transferNumber(std::uint8_t number) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = number;
    return Uuid(bytes);
}

void roundTrip(const std::vector<ClipboardItem>& items) {
    const auto parts = ClipboardTransfer::parts(items);
    fuzz::require(parts.has_value() && !parts->empty(), "items that were read cannot be written");
    ClipboardAssembler assembler;
    std::optional<std::vector<ClipboardItem>> joined;
    const auto count = static_cast<std::int64_t>(parts->size());
    for (std::int64_t part = 0; part < count; ++part) {
        joined = assembler.add(transferNumber(255), part, count, (*parts)[static_cast<std::size_t>(part)]);
    }
    fuzz::require(joined == items, "written items read back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) {
        if (const auto items = ClipboardTransfer::items(Bytes(data + 1, data + size))) roundTrip(*items);
        return 0;
    }
    ClipboardAssembler assembler;
    fuzz::Records records(fuzz::text(data + 1, size - 1));
    while (auto record = records.next()) {
        if (record->bytes.size() < 2) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->bytes.data());
        // Signed, so parts numbered below zero reach the assembler too.
        const auto part = static_cast<std::int8_t>(bytes[0]);
        const auto parts = static_cast<std::int8_t>(bytes[1]);
        if (const auto items = assembler.add(transferNumber(record->tag), part, parts,
                                             Bytes(bytes + 2, bytes + record->bytes.size()))) {
            roundTrip(*items);
        }
    }
    return 0;
}
