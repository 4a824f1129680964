#include "../GuiTestMain.h"

// The application's views draw on the test environment's Xvfb, where the host's floating
// panels also take the keyboard as they do on a desktop.
int main(int argc, char** argv) {
    return duvo::test::runGuiTestProgram(argc, argv, "DuvoViewsTests", "DuvoViewsTests draw the application's views on X");
}
