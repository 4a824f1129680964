#include "TestSupport.h"

// The helper's tests start copies on a session bus of their own.
int main(int argc, char** argv) {
    return duvo::test::runInsideTestEnvironment(argc, argv, "AppHelperTests start programs on a session bus");
}
