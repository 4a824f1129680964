/*
 * Settles at startup whether Qt Quick draws with OpenGL or in software. The machine's renderer
 * name is read, classified and handed to apply; when the environment already names a backend,
 * choose only reports what current finds. The outcome lives in Qt's own settings rather than here,
 * so choose has to run before the first Qt Quick window.
 */
#include "App/Shell/SceneBackend.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>

namespace duvo::SceneBackend {

Choice forRenderer(std::string_view renderer) {
    if (renderer.empty()) return Choice::software;
    std::string lower(renderer);
    // The cast matters, since std::tolower is undefined for a negative char. Lower case lets
    // "Software Rasterizer" match its entry below.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    constexpr std::array<std::string_view, 3> rasterisers{"llvmpipe", "softpipe", "software rasterizer"};
    // Part of the name is enough: "llvmpipe (LLVM 15.0.6, 256 bits)" gives software, while "Mesa
    // Intel(R) UHD" holds none of the three and gives openGL.
    const bool inSoftware = std::any_of(rasterisers.begin(), rasterisers.end(),
                                        [&](std::string_view name) { return lower.find(name) != std::string::npos; });
    return inSoftware ? Choice::software : Choice::openGL;
}

std::string renderer() {
    QOffscreenSurface surface;
    surface.create();
    if (!surface.isValid()) return {};
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, as the string belongs to it; glGetString can also
    // return null.
    std::string found = name ? name : "";
    context.doneCurrent();
    return found;
}

Choice current() {
    const QString software = QStringLiteral("software");
    if (QQuickWindow::sceneGraphBackend() == software || qEnvironmentVariable("QT_QUICK_BACKEND") == software ||
        QQuickWindow::graphicsApi() == QSGRendererInterface::Software)
        return Choice::software;
    return Choice::openGL;
}

void apply(Choice choice) {
    if (choice == Choice::openGL) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Read once, at a window's first request to be drawn. The animations still run at the
    // display's rate: their driver paces them, not this wait.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

Choice choose() {
    // Being set is what counts, not the value. This path returns before apply, so the graphics API
    // and the idle time stay as they were.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        const Choice asked = current();
        EventLog::write("app", std::string("drawing as the environment asks: ") +
                                   (asked == Choice::software ? "software" : "OpenGL"));
        return asked;
    }
    const std::string name = renderer();
    const Choice choice = forRenderer(name);
    apply(choice);
    const std::string shown = name.empty() ? std::string("no OpenGL") : "OpenGL renderer " + name;
    EventLog::write("app", (choice == Choice::software ? "drawing in software (" : "drawing with OpenGL (") + shown + ")");
    return choice;
}

}  // namespace duvo::SceneBackend
