/*
 * Reports any count that differs from the remembered one, lower or higher.
 */
#include "DuvoKit/Clipboard/ClipboardWatch.h"

namespace duvo {

bool ClipboardWatch::changed(std::int64_t count) {
    const bool answer = count != seen_;
    seen_ = count;
    return answer;
}

}  // namespace duvo
