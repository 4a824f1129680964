#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Core/Uuid.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace duvo {

// The receiving side's reassembly of one clipboard transfer from its parts, which may arrive in
// any order. One transfer is collected at a time: the first part of a newer transfer discards
// an unfinished older one.
class ClipboardAssembler {
public:
    // One `clipboard` message. Gives the items when this part completes its transfer, else none.
    std::optional<std::vector<ClipboardItem>> add(const Uuid& transfer, std::int64_t part, std::int64_t parts,
                                                  Bytes bytes);

    std::optional<Uuid> transfer() const { return transfer_; }
    // The part count that the transfer's first part announced.
    std::int64_t parts() const { return parts_; }
    const std::map<std::int64_t, Bytes>& received() const { return received_; }

private:
    std::optional<Uuid> transfer_;
    std::int64_t parts_ = 0;
    std::map<std::int64_t, Bytes> received_;
};

}  // namespace duvo
