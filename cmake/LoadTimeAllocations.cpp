// Built into every program of the AddressSanitizer build (DUVO_SANITIZE) and nowhere else.
//
// Shared libraries' load-time constructors (GLib's among them) keep allocations for the life
// of the process, which LeakSanitizer would report at exit. Told apart by their stacks (which
// end in the dynamic loader's _dl_init), they need whole stacks, and unwinding every
// allocation without frame pointers through the libraries' unwind tables made the sanitized
// tests ten times slower than the sanitizers themselves do. Instead the leak check looks away
// while the libraries this program was linked with start: from the program's pre-initialisers,
// which run before any library's constructor, until its own first constructor, which runs
// after all of them. Duvo links no shared library of its own, so nothing of Duvo's is started
// in that time; a library opened later (a plugin) is still matched by its stack.
#include <sanitizer/lsan_interface.h>

namespace {

void lookAway() { __lsan_disable(); }

__attribute__((constructor(101))) void lookAgain() { __lsan_enable(); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const duvoLoadTimeAllocations)() = lookAway;
