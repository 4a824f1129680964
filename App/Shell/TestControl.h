#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

namespace duvo {

class AppModel;

// What the end-to-end test does in place of the person at each Mac, on the session bus and
// only in a process started with "--test-control": read the code the pairing panel shows, ask
// to pair with a nearby Mac, confirm a shown code, and find a shown item to click. Confirming needs the code that is
// shown, as the person compares it; nothing here reaches further than the pairing views do,
// and only processes of the same user are answered.
class TestControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.fenwarik.duvo.Test")

public:
    static constexpr const char* option = "--test-control";
    static constexpr const char* path = "/com/fenwarik/duvo/Test";

    explicit TestControl(AppModel& model, QObject* parent = nullptr);
    ~TestControl() override;

public slots:
    // The code this Mac shows now: the host's pairing request, else a Mac the viewer pairs with.
    Q_SCRIPTABLE QString ShownCode();
    Q_SCRIPTABLE void Pair(const QString& name);
    // Confirms where that very code is shown; false when it is shown nowhere.
    Q_SCRIPTABLE bool Confirm(const QString& code);
    // Where the first shown item of that object name stands on the screen, as "x y width
    // height" in X pixels, so a test clicks it as the person would; "" when none is shown.
    Q_SCRIPTABLE QString Place(const QString& objectName);

private:
    bool allowed();

    AppModel& model_;
    bool registered_ = false;
};

}  // namespace duvo
