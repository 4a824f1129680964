// Stands in for the desktop's handler of "duvo-app" URLs in the helper's tests:
// `RecordURL FILE URL` appends the URL as one line to FILE.

#include <fcntl.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string line = std::string(argv[2]) + "\n";
    const int file = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return 1;
    const bool written = ::write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(file);
    return written ? 0 : 1;
}
