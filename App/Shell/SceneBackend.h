#pragma once

#include <string>
#include <string_view>

namespace duvo::SceneBackend {

// How the application's Qt Quick windows draw, chosen once before the first window.
enum class Choice { openGL, software };

// By the OpenGL renderer the machine has: a GPU's gets OpenGL, where the video item turns the
// 4:2:0 planes to colour in a shader. Mesa's software rasterisers (llvmpipe, softpipe, the old
// "Software Rasterizer") get Qt Quick's own software renderer, which draws only what changed
// and blits the picture, where OpenGL in software shades every pixel of the window on the
// CPU. No renderer (no OpenGL at all) gets software too.
Choice forRenderer(std::string_view renderer);

// The OpenGL renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD …"), read
// from a context on an offscreen surface; empty when no context can be made. Main thread,
// inside a GUI application.
std::string renderer();

// What Qt Quick draws with, as chosen so far (by `choose`, the environment or the program).
// `QQuickWindow::graphicsApi` alone does not tell: it names the OpenGL it would use even when
// the software renderer was chosen.
Choice current();

// Tells Qt Quick; before the first Qt Quick window. The software renderer draws a window as
// soon as it is asked: nothing paces it but its animations, and the platform's few
// milliseconds of idle time before each drawing would be added to every video frame.
void apply(Choice choice);

// Chooses for the machine and tells Qt Quick; before the first Qt Quick window. A backend the
// person set for Qt Quick in its environment ("QT_QUICK_BACKEND", "QSG_RHI_BACKEND") holds.
// Logs the choice and returns it.
Choice choose();

}  // namespace duvo::SceneBackend
