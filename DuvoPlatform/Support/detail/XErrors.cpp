/*
 * Keeps one error code per watched Display in a map under a mutex: an entry means the connection
 * is watched, and Success in it means no error yet. The handler fills the entry, take() reads and
 * resets it, and after forget() later errors go to the previous handler.
 */
#include "DuvoPlatform/Support/detail/XErrors.h"

#include <map>
#include <mutex>

namespace duvo {

namespace {

struct Recorded {
    std::mutex lock;
    std::map<Display*, int> first;
    XErrorHandler previous = nullptr;
};

Recorded& recorded() {
    static Recorded instance;
    return instance;
}

int handle(Display* display, XErrorEvent* event) {
    auto& errors = recorded();
    XErrorHandler previous;
    {
        std::lock_guard guard(errors.lock);
        auto found = errors.first.find(display);
        if (found != errors.first.end()) {
            // Later errors are often consequences of the first, so they do not overwrite it.
            if (found->second == Success) found->second = event->error_code;
            return 0;
        }
        previous = errors.previous;
    }
    // Called after the lock is released, so a slow or re-entrant handler cannot block the others.
    return previous ? previous(display, event) : 0;
}

}  // namespace

void XErrors::install() {
    auto& errors = recorded();
    static std::once_flag installed;
    std::call_once(installed, [&errors] {
        XErrorHandler before = XSetErrorHandler(&handle);
        std::lock_guard guard(errors.lock);
        errors.previous = before;
    });
}

void XErrors::watch(Display* display) {
    install();
    auto& errors = recorded();
    std::lock_guard guard(errors.lock);
    errors.first[display] = Success;
}

void XErrors::forget(Display* display) {
    auto& errors = recorded();
    std::lock_guard guard(errors.lock);
    errors.first.erase(display);
}

int XErrors::take(Display* display) {
    // Must come before the lock: XSync can run handle() on this thread, which takes the same
    // non-recursive mutex.
    XSync(display, False);
    auto& errors = recorded();
    std::lock_guard guard(errors.lock);
    auto found = errors.first.find(display);
    if (found == errors.first.end()) return Success;
    const int code = found->second;
    found->second = Success;
    return code;
}

}  // namespace duvo
