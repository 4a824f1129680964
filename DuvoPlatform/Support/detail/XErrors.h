#pragma once

// Internal to DuvoPlatform: include it after any Qt header, as Xlib's macros (None, Bool,
// Status) clash with Qt's names.

#include <X11/Xlib.h>

namespace duvo {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. Ours records the errors of the connections watched here, and passes every other
// connection's on to the handler that was installed before it.
class XErrors {
public:
    XErrors() = delete;

    // Starts recording the errors of this connection; installs the handler on first use.
    static void watch(Display* display);
    static void forget(Display* display);

    // Waits for the server to handle every request sent so far on the connection, then gives
    // the first error recorded since the last call (Success when there was none).
    static int take(Display* display);
};

}  // namespace duvo
