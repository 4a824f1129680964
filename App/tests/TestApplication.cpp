#include "TestSupport.h"

// The controller tests start real listeners, publish services through avahi and call the
// session bus: like the platform tests they run only inside scripts/test-env.
int main(int argc, char** argv) {
    return duvo::test::runInsideTestEnvironment(argc, argv, "DuvoAppTests drive TLS listeners, avahi and the session bus");
}
