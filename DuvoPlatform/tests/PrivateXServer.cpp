/*
 * Starts Xvfb as a child process, learns its display number through a pipe, and controls it with
 * signals until the object is destroyed.
 */
#include "PrivateXServer.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace duvo::test {

PrivateXServer::PrivateXServer(const std::string& screen) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "+extension", "Composite", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With our copy of the write end closed, the read below meets the end of the pipe if Xvfb
    // exits early, instead of waiting forever. The display then stays empty.
    close(ready[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    if (pid_ <= 0) return;
    // A stopped process does not act on SIGTERM until it continues, so waitpid would block without
    // this.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

bool PrivateXServer::stop() const { return pid_ > 0 && kill(pid_, SIGSTOP) == 0; }

bool PrivateXServer::resume() const { return pid_ > 0 && kill(pid_, SIGCONT) == 0; }

}  // namespace duvo::test
