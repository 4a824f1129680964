#include "TestSupport.h"

#include <gtest/gtest.h>

// The tests' process has one Qt application on the main thread, as the program has: the
// services post their main-thread callbacks to its event loop. It is made before the first
// test, so every test finds the same application and the same private home folder.
namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { duvo::test::application(); }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace

int main(int argc, char** argv) {
    return duvo::test::runInsideTestEnvironment(argc, argv, "DuvoPlatformTests drive X, sound and mDNS");
}
