#include "TestSupport.h"

// The platform tests open X windows, play sound and advertise over mDNS: on a person's
// desktop that would be their screen, their speakers and their network, so they run only
// inside scripts/test-env.
int main(int argc, char** argv) {
    return duvo::test::runInsideTestEnvironment(argc, argv, "DuvoPlatformTests drive X, sound and mDNS");
}
