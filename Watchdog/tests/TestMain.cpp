#include "TestSupport.h"

// The watchdog's tests start real programs on a session bus of their own.
int main(int argc, char** argv) {
    return duvo::test::runInsideTestEnvironment(argc, argv, "WatchdogTests start programs on a session bus");
}
