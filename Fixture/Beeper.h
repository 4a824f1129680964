#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

namespace duvo::fixture {

// Plays a 1000 Hz beep of 0.1 s every second through the sound server, and logs the host's
// wall-clock time at which each beep reaches the speaker ("beep_host_ms", one per line), so the
// sound check can set the beeps it hears against when they were made.
class Beeper {
public:
    explicit Beeper(std::optional<std::filesystem::path> log);
    ~Beeper();
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

private:
    void run(std::optional<std::filesystem::path> log);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace duvo::fixture
