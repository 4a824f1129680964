#pragma once

#include <QStringList>
#include <QUrl>

namespace duvo::UIRender {

// Draws a fixed set of the application's views with sample data into PNG pictures inside the
// folder (a file URL), each light then dark: "<name>-light.png" and "<name>-dark.png" for about,
// welcome, pairing-panel, paired-toast, menu-audio, menu-plain and menu-update, 14 in all. The
// folder and its parents are made first. Returns the files that were not written, so the
// caller can say which and end with a failure. Main thread, inside a running GUI application.
QStringList run(const QUrl& folder);

}  // namespace duvo::UIRender
