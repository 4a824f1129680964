#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo::detail {

// Reads the X clipboard (the CLIPBOARD selection) over a connection of its own, as ICCCM has a
// requestor do it: the owner is asked to convert into a property of a window of ours, and the
// answer is read from there, whole or in chunks (INCR). Every step waits on the
// owner, which is another program and may be slow or hung: each answer has `patience`, and the
// reader is meant for a thread of its own, never the main one. One reader per thread.
class SelectionReader {
public:
    explicit SelectionReader(std::chrono::milliseconds patience);
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // Starts one look at the clipboard: a fresh window, so that a transfer given up in an
    // earlier look can no longer write into this one. False without a display or an owner.
    bool begin();
    // The targets (MIME types and X's own names) the owner offers; none when it does not answer.
    std::optional<std::vector<std::string>> targets();

    // One target's contents, whose size is learnt before they are read: a target larger than
    // `limit` is not read at all (`tooLarge`), and an incremental transfer that grows past it
    // is given up.
    struct Contents {
        std::optional<Bytes> bytes;
        bool tooLarge = false;
    };
    Contents read(const std::string& target, std::size_t limit);

private:
    struct X;
    std::unique_ptr<X> x_;
};

}  // namespace duvo::detail
