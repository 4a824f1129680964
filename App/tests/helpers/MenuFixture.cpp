// A Qt application with a menu bar for the menu tests. It prints "triggered <title>" for every
// item chosen, and "ready" once its window shows.
//
//   MenuFixture             File, Edit (with a disabled, a checked and a shortcut item),
//                                 and a menu nested seven levels deep
//   MenuFixture big <n>     one menu of n plain items

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

QAction* item(QMenu* menu, const QString& title, const QKeySequence& keys = {}) {
    QAction* action = menu->addAction(title);
    if (!keys.isEmpty()) action->setShortcut(keys);
    QObject::connect(action, &QAction::triggered, [title] {
        std::printf("triggered %s\n", title.toUtf8().constData());
        std::fflush(stdout);
    });
    return action;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Duvo menu fixture");
    QMenuBar* bar = window.menuBar();

    if (argc >= 3 && std::strcmp(argv[1], "big") == 0) {
        QMenu* menu = bar->addMenu("Many");
        const int count = std::stoi(argv[2]);
        for (int i = 0; i < count; ++i) item(menu, "Item " + QString::number(i));
    } else {
        QMenu* file = bar->addMenu("File");
        item(file, "New", QKeySequence("Ctrl+N"));
        item(file, "Open", QKeySequence("Ctrl+Shift+O"));
        file->addSeparator();
        QMenu* recent = file->addMenu("Recent");
        item(recent, "Notes");
        item(file, "Quit", QKeySequence("Ctrl+Q"));

        QMenu* edit = bar->addMenu("Edit");
        item(edit, "Undo", QKeySequence("Ctrl+Z"))->setEnabled(false);
        item(edit, "Copy", QKeySequence("Ctrl+C"));
        QAction* wrap = item(edit, "Word Wrap");
        wrap->setCheckable(true);
        wrap->setChecked(true);
        item(edit, "Find", QKeySequence("Alt+Meta+F"));

        QMenu* deep = bar->addMenu("Deep");
        for (int level = 1; level <= 7; ++level) deep = deep->addMenu("Level " + QString::number(level));
        item(deep, "Bottom");
    }

    window.resize(400, 200);
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
