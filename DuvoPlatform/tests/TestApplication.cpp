#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The tests' process has one Qt application on the main thread, as the program has: the
// services post their main-thread callbacks to its event loop. It is made before the first
// test, so every test finds the same application and the same private home folder.
namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { duvo::test::application(); }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

// The platform tests open X windows, play sound and advertise over mDNS: on a person's
// desktop that would be their screen, their speakers and their network. They run only inside
// scripts/test-env, known by the network namespace it names in the environment (a variable
// copied into another shell names a namespace that shell is not in) holding nothing but lo.
bool insideTestEnvironment() {
    const char* named = std::getenv("DUVO_TEST_ENV_NETWORK");
    if (!named) return false;
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/ns/net", error);
    if (error || own.string() != named) return false;

    // Two header lines, then one "name: counters…" line per interface.
    std::ifstream interfaces("/proc/self/net/dev");
    std::string line;
    int headerLines = 2;
    bool loopbackSeen = false;
    while (std::getline(interfaces, line)) {
        if (headerLines > 0) {
            --headerLines;
            continue;
        }
        const auto nameStart = line.find_first_not_of(' ');
        const auto colon = line.find(':');
        if (nameStart == std::string::npos || colon == std::string::npos) return false;
        if (line.substr(nameStart, colon - nameStart) != "lo") return false;
        loopbackSeen = true;
    }
    return loopbackSeen;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing touches nothing, and ctest lists the tests wherever it runs.
    if (!GTEST_FLAG_GET(list_tests) && !insideTestEnvironment()) {
        std::fprintf(stderr,
                     "DuvoPlatformTests drive X, sound and mDNS: run them with scripts/test-env, e.g.\n"
                     "  scripts/test-env %s\n"
                     "  scripts/test-env ctest --test-dir <build folder>\n",
                     argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}
