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

    // Installs the handler, once. A thread that opens a connection while another sets up
    // OpenGL calls this on the thread that started it first: Qt's OpenGL set-up swaps in a
    // handler of its own for a moment and puts back the one it found, which would drop ours
    // installed in between, and the default handler ends the process at the next error.
    static void install();
    // Starts recording the errors of this connection; installs the handler on first use.
    static void watch(Display* display);
    static void forget(Display* display);

    // Waits for the server to handle every request sent so far on the connection, then gives
    // the first error recorded since the last call (Success when there was none).
    static int take(Display* display);
};

}  // namespace duvo
