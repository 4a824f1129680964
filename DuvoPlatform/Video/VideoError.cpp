/*
 * Builds the error's text once, at construction, so that what() and description() only hand out
 * the stored string and format nothing themselves.
 */
#include "DuvoPlatform/Video/VideoError.h"

namespace duvo {

VideoError::VideoError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {
    const char* prefix = "";
    switch (kind) {
    case Kind::encoder: prefix = "H.264 encoder failed ("; break;
    case Kind::decoder: prefix = "H.264 decoder failed ("; break;
    case Kind::conversion: prefix = "pixel conversion failed ("; break;
    }
    text_ = prefix + std::to_string(status) + ")";
}

}  // namespace duvo
