#pragma once

// An Xvfb of a test's own inside the test environment, for what the shared one cannot give: a
// screen of another depth, or a server the test stops and continues without holding up the
// other tests.

#include <string>
#include <sys/types.h>

namespace duvo::test {

class PrivateXServer {
public:
    // `screen` as Xvfb takes it: "320x240x16".
    explicit PrivateXServer(const std::string& screen);
    // Ends the server, continuing it first if it was stopped.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return !display_.empty(); }
    // ":N", once it accepts clients.
    const std::string& display() const { return display_; }
    // SIGSTOP and SIGCONT: a stopped server answers no client, old or new.
    bool stop() const;
    bool resume() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace duvo::test
