#pragma once

// Which calls hold the main thread: while the main thread has not beaten for `threshold`, a
// watcher thread samples its stack every few milliseconds (SIGPROF to that thread, whose
// handler records a backtrace). When the stall ends the samples are folded into distinct
// stacks, each printed once with how many samples showed it, symbolised by addr2line.
//
// The main thread calls `beat()` from its event loop (a timer); a benchmark turns the
// sampler on with DUVO_STALL_STACKS=1 in its environment.

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace duvo::bench {

class StallStacks {
public:
    static constexpr int depth = 48;
    static constexpr int sampleCapacity = 512;

    explicit StallStacks(std::chrono::milliseconds threshold = std::chrono::milliseconds(30))
        : threshold_(threshold), main_(pthread_self()) {
        instance() = this;
        void* warm[4];
        ::backtrace(warm, 4);  // loads the unwinder now, not inside the handler
        struct sigaction action {};
        action.sa_sigaction = [](int, siginfo_t*, void*) {
            StallStacks* self = instance();
            if (!self) return;
            const int slot = self->taken_.load();
            if (slot >= sampleCapacity) return;
            auto& sample = self->samples_[std::size_t(slot)];
            // The unwinder can fault in code without unwind tables (hand-written SIMD): the
            // fault jumps back here and the sample is dropped.
            unwinding() = true;
            if (sigsetjmp(escape(), 1) == 0) {
                sample.count = ::backtrace(sample.frames.data(), depth);
                self->taken_.store(slot + 1);
            }
            unwinding() = false;
        };
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, nullptr);
        struct sigaction fault {};
        fault.sa_sigaction = [](int signal, siginfo_t*, void*) {
            if (unwinding()) siglongjmp(escape(), 1);
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        };
        fault.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&fault.sa_mask);
        sigaction(SIGSEGV, &fault, nullptr);
        sigaction(SIGBUS, &fault, nullptr);
        beat();
        watcher_ = std::thread([this] { watch(); });
        printer_ = std::thread([this] { printAll(); });
    }
    ~StallStacks() {
        stop_ = true;
        watcher_.join();
        {
            std::lock_guard held(lock_);
            done_ = true;
        }
        ready_.notify_all();
        printer_.join();
        signal(SIGPROF, SIG_IGN);
        signal(SIGSEGV, SIG_DFL);
        signal(SIGBUS, SIG_DFL);
        instance() = nullptr;
    }
    StallStacks(const StallStacks&) = delete;
    StallStacks& operator=(const StallStacks&) = delete;

    void beat() { last_.store(now()); }
    // A label printed with the stalls that follow, e.g. the benchmark case running.
    void label(const char* what) { label_.store(what); }

private:
    struct Sample {
        std::array<void*, depth> frames{};
        int count = 0;
    };
    struct Stall {
        double milliseconds;
        const char* label;
        std::vector<Sample> samples;
    };

    static bool& unwinding() {
        static bool inside = false;
        return inside;
    }
    static sigjmp_buf& escape() {
        static sigjmp_buf buffer;
        return buffer;
    }
    static StallStacks*& instance() {
        static StallStacks* current = nullptr;
        return current;
    }
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void watch() {
        bool stalled = false;
        std::int64_t stalledSince = 0;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const std::int64_t last = last_.load();
            const bool late = now() - last > std::chrono::duration_cast<std::chrono::microseconds>(threshold_).count();
            if (late) {
                if (!stalled) stalledSince = last;
                stalled = true;
                if (taken_.load() < sampleCapacity) pthread_kill(main_, SIGPROF);
            } else if (stalled) {
                stalled = false;
                // Let the last signal's handler finish before reading the samples.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                Stall stall{(last - stalledSince) / 1000.0, label_.load(), {}};
                const int taken = std::min(taken_.load(), sampleCapacity);
                stall.samples.assign(samples_.begin(), samples_.begin() + taken);
                taken_.store(0);
                {
                    std::lock_guard held(lock_);
                    stalls_.push_back(std::move(stall));
                }
                ready_.notify_all();
            }
        }
    }

    std::string symbolise(void* address) {
        auto& known = symbols_[address];
        if (known.empty()) known = lookUp(address);
        return known;
    }

    static std::string lookUp(void* address) {
        Dl_info info{};
        if (!dladdr(address, &info) || !info.dli_fname) return "?";
        // Return addresses point after the call; step back into it.
        const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        char command[1024];
        std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' 0x%lx 2>/dev/null", info.dli_fname,
                      static_cast<unsigned long>(offset));
        std::string function, place;
        if (FILE* pipe = popen(command, "r")) {
            char line[4096];
            if (std::fgets(line, sizeof line, pipe)) function = line;
            if (std::fgets(line, sizeof line, pipe)) place = line;
            pclose(pipe);
        }
        auto trim = [](std::string& text) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        };
        trim(function);
        trim(place);
        if (function.empty() || function == "??") {
            const std::string file = info.dli_fname;
            return (info.dli_sname ? std::string(info.dli_sname) : std::string("?")) + " (" +
                   file.substr(file.rfind('/') + 1) + ")";
        }
        if (place.rfind("??", 0) == 0) {
            const std::string file = info.dli_fname;
            place = file.substr(file.rfind('/') + 1);
        } else {
            place = place.substr(place.rfind('/') + 1);
        }
        if (function.size() > 160) function = function.substr(0, 160) + "…";
        return function + "  " + place;
    }

    // Symbolising is slow (a process per frame): it runs apart from the watcher, which would
    // otherwise miss the stalls that come meanwhile.
    void printAll() {
        std::unique_lock held(lock_);
        while (true) {
            ready_.wait(held, [this] { return done_ || !stalls_.empty(); });
            if (stalls_.empty()) return;
            Stall stall = std::move(stalls_.front());
            stalls_.pop_front();
            held.unlock();
            print(stall);
            held.lock();
        }
    }

    void print(const Stall& stall) {
        std::map<std::vector<void*>, int> stacks;
        for (const auto& sample : stall.samples) {
            // Frames 0-1 are the handler and the signal trampoline.
            std::vector<void*> frames(sample.frames.begin() + std::min(sample.count, 2), sample.frames.begin() + sample.count);
            ++stacks[frames];
        }
        std::fprintf(stderr, "\n=== main thread stalled %.1f ms (%s), %d samples, %zu distinct stacks\n", stall.milliseconds,
                     stall.label, int(stall.samples.size()), stacks.size());
        for (const auto& [frames, count] : stacks) {
            std::fprintf(stderr, "--- %d samples\n", count);
            for (void* frame : frames) std::fprintf(stderr, "    %s\n", symbolise(frame).c_str());
        }
        std::fflush(stderr);
    }

    std::chrono::milliseconds threshold_;
    pthread_t main_;
    std::atomic<std::int64_t> last_{0};
    std::atomic<const char*> label_{"start"};
    std::atomic<int> taken_{0};
    std::array<Sample, sampleCapacity> samples_{};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
    std::map<void*, std::string> symbols_;  // the printer's own
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Stall> stalls_;
    bool done_ = false;
    std::thread printer_;
};

}  // namespace duvo::bench
