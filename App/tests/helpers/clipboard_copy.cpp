// Copies a text to the desktop clipboard and keeps it there until its input closes, for the
// clipboard tests' other process. Prints "ready" once it owns the clipboard.
//
//   clipboard_copy <text>            plain text
//   clipboard_copy <text> secret     marked as a password manager marks a password

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QGuiApplication application(argc, argv);
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(argv[1]));
    if (argc > 2 && std::strcmp(argv[2], "secret") == 0) data->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) application.quit();
    });
    return application.exec();
}
