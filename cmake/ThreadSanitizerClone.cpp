// Built into every program of the ThreadSanitizer build (DUVO_TSAN) and nowhere else.
//
// Qt starts a process through glibc's clone() with CLONE_VM | CLONE_VFORK: the child runs in
// the parent's memory until it execs. Clang 14's ThreadSanitizer intercepts clone() and sets its
// own state up for the child there, but with CLONE_VM that state is the parent's, and the
// parent then stops in the runtime's own check as soon as the child has started ("CHECK
// failed: tsan_rtl.cpp:234 "((!thr->slot)) != (0)""). Such a clone runs here without CLONE_VM:
// the child gets a copy of the memory, as after fork(), on a stack of its own, and the
// sanitizer takes it for the fork it can follow. CLONE_VFORK still holds the parent until the
// child has exec'd, and a failed exec still reaches Qt through its pipe.
#include <sched.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>

extern "C" int __interceptor_clone(int (*entry)(void*), void* stack, int flags, void* argument, ...);

extern "C" int clone(int (*entry)(void*), void* stack, int flags, void* argument, ...) {
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkLike) != vforkLike) {
        return __interceptor_clone(entry, stack, flags, argument, parentTid, tls, childTid);
    }
    // The caller's stack for the child is a few kilobytes; the sanitizer's start of a forked
    // child needs more.
    constexpr std::size_t stackSize = std::size_t{1} << 20;
    void* own = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (own == MAP_FAILED) return -1;
    const int child = __interceptor_clone(entry, static_cast<char*>(own) + stackSize, flags & ~CLONE_VM, argument,
                                          parentTid, tls, childTid);
    munmap(own, stackSize);
    return child;
}
