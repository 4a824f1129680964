#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The controller tests start real listeners, publish services through avahi and call the
// session bus: they run only inside scripts/test-env, whose namespace keeps all of that to
// loopback. Anywhere else the run stops before the first test.
namespace {

class InsideTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* inside = std::getenv("DUVO_IN_TEST_ENV");
        if (!inside || std::string_view(inside) != "1") {
            std::fputs("DuvoAppTests drive real servers: run them inside scripts/test-env\n", stderr);
            std::exit(2);
        }
        duvo::test::application();
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new InsideTestEnvironment);

}  // namespace
