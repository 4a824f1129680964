#include "DuvoKit/Clipboard/ClipboardAssembler.h"

#include "DuvoKit/Clipboard/ClipboardTransfer.h"

namespace duvo {

std::optional<std::vector<ClipboardItem>> ClipboardAssembler::add(const Uuid& transfer, std::int64_t part,
                                                                  std::int64_t parts, Bytes bytes) {
    if (parts < 1 || parts > ClipboardTransfer::maxParts) return std::nullopt;
    if (part < 0 || part >= parts) return std::nullopt;
    if (bytes.size() > ClipboardTransfer::partBytes) return std::nullopt;

    if (transfer_ != transfer) {
        transfer_ = transfer;
        parts_ = parts;
        received_.clear();
    } else if (parts != parts_) {
        // Every part of one transfer must tell the same count; one that does not cannot be
        // placed, and counting it could complete the transfer with pieces missing.
        return std::nullopt;
    }

    received_[part] = std::move(bytes);
    if (static_cast<std::int64_t>(received_.size()) != parts_) return std::nullopt;

    // Every key lies in 0 ..< parts_ and there are parts_ of them: each part is here once.
    Bytes joined;
    std::size_t total = 0;
    for (const auto& [index, piece] : received_) total += piece.size();
    joined.reserve(total);
    for (const auto& [index, piece] : received_) joined.insert(joined.end(), piece.begin(), piece.end());
    transfer_.reset();
    parts_ = 0;
    received_.clear();
    return ClipboardTransfer::items(joined);
}

}  // namespace duvo
