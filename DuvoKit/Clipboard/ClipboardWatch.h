#pragma once

#include <cstdint>

namespace duvo {

// The pasteboard change count last seen or last caused here, so that a change is noticed once
// and a clipboard this side wrote itself is not sent back.
class ClipboardWatch {
public:
    explicit ClipboardWatch(std::int64_t seen) : seen_(seen) {}

    // Whether `count` is new; remembers it either way.
    bool changed(std::int64_t count);
    // This side wrote the pasteboard, which now has `count`.
    void wrote(std::int64_t count) { seen_ = count; }

    std::int64_t seen() const { return seen_; }

private:
    std::int64_t seen_;
};

}  // namespace duvo
