#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <string>

namespace duvo {

// One pasteboard representation: a uniform type identifier and its bytes as the pasteboard
// holds them.
struct ClipboardItem {
    std::string type;
    Bytes data;

    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

}  // namespace duvo
