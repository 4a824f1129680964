/*
 * Runs the viewer tests through the shared GUI runner, whose result becomes the exit code.
 */
#include "../GuiTestMain.h"

int main(int argc, char** argv) {
    return duvo::test::runGuiTestProgram(argc, argv, "DuvoViewerTests", "DuvoViewerTests open windows on X");
}
