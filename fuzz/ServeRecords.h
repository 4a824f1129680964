#pragma once

// What the host and viewer serving targets run each input with: timers that run only when a
// record moves the clock, and the walk through the records.

#include "DuvoKit/Protocol/Frame.h"
#include "FuzzInput.h"
#include "HostServeSetup.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace duvo::fuzz {

// A folder of this run's own, made the home of the controller's preferences, log and stores
// before Qt starts, and removed when the run ends.
inline std::filesystem::path runHome(const char* target) {
    static const std::filesystem::path home = [target] {
        auto made = std::filesystem::temp_directory_path() / (std::string(target) + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        setenv("HOME", made.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (made / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        });
        return made;
    }();
    return home;
}

struct ManualTime {
    double now = 1000;
    std::vector<std::pair<double, std::function<void()>>> due;

    void after(double delay, std::function<void()> work) { due.push_back({now + delay, std::move(work)}); }
    void advance(double seconds) {
        const double until = now + seconds;
        for (;;) {
            auto next = std::min_element(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            if (next == due.end() || next->first > until) break;
            now = std::max(now, next->first);
            auto work = std::move(next->second);
            due.erase(next);
            work();
        }
        now = until;
    }
    // What is still due belongs to an input that is over.
    void forget() {
        advance(60);
        due.clear();
    }
};

// Each message record is read as the connection reads it (one it cannot read closes the
// connection, so nothing of it is served) and handed to `serve`.
inline void runRecords(std::string_view input, ManualTime& time, const std::function<void(const Signal&)>& serve) {
    Records records(input);
    while (const auto record = records.next()) {
        switch (record->tag % 4) {
            case served:
            case served + 1: {
                std::optional<Signal> signal;
                try {
                    signal = Frame::decode(std::string(record->bytes));
                } catch (...) {
                    continue;
                }
                serve(*signal);
                break;
            }
            case clockStep:
                time.advance(record->bytes.empty() ? 0.1 : double(std::uint8_t(record->bytes[0])) / 8);
                break;
            default:
                QCoreApplication::processEvents();
                break;
        }
    }
    QCoreApplication::processEvents();
}

}  // namespace duvo::fuzz
