/*
 * Prints log lines, which need no terminating zero, to standard error.
 */
#include "DuvoPlatform/VideoLog.h"

#include <cstdio>

namespace duvo {

void videoLog(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

}  // namespace duvo
