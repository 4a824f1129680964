#include "App/Shell/SceneBackend.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <string>

namespace duvo {
namespace {

using Choice = SceneBackend::Choice;

TEST(SceneBackend, SoftwareRasterisersDrawInSoftwareAndGPUsWithOpenGL) {
    struct Row {
        std::string renderer;
        Choice choice;
    };
    const Row rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", Choice::software},
        {"softpipe", Choice::software},
        {"Software Rasterizer", Choice::software},
        // No OpenGL at all.
        {"", Choice::software},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Choice::openGL},
        // A GPU whose driver names the LLVM it compiles shaders with is still a GPU.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Choice::openGL},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", Choice::openGL},
        {"virgl (Mesa Intel(R) Xe Graphics)", Choice::openGL},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SceneBackend::forRenderer(row.renderer), row.choice) << row.renderer;
    }
}

// The test environment's X server has no GPU: Mesa draws its OpenGL in software.
TEST(SceneBackend, ReadsTheRendererOfThisMachine) {
    const std::string renderer = SceneBackend::renderer();
    EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
    EXPECT_EQ(SceneBackend::forRenderer(renderer), Choice::software);
}

// Qt names the OpenGL it would use even once the software renderer is chosen: the flight effect,
// which draws with OpenGL, must see the choice.
TEST(SceneBackend, TellsTheSoftwareRendererOnceChosen) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    {
        // The backend is chosen once per process, with its first window (ctest runs each test
        // in a process of its own).
        QQuickWindow probe;
        if (probe.rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
            GTEST_SKIP() << "another window chose the scene graph backend before";
        }
    }
    EXPECT_EQ(QQuickWindow::graphicsApi(), QSGRendererInterface::OpenGL);
    EXPECT_EQ(SceneBackend::current(), SceneBackend::Choice::software);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

}  // namespace
}  // namespace duvo
