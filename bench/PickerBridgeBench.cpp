// The picker's copy of three busy Macs (200 windows and 120 applications each) into its model,
// then one changed window, then nothing changed, and the offscreen re-render of the picker
// window after each. Goals: nothing changed emits no signal; one changed window costs under
// 2 ms in the model and under 50 ms to the next rendered picture.

#include "App/Shell/PickerBridge.h"
#include "App/Shell/Symbols.h"
#include "BenchSupport.h"
#include "DuvoUI/Picker/PickerViews.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace duvo;

namespace {

// Names double as keys: "Studio", "Mini" and "Air" serve as each Mac's id and as the index into
// the window, app and host-state maps, so the lookups by name in main depend on them.
PickerBridge::ViewerState busyMacs() {
    PickerBridge::ViewerState state;
    for (const char* name : {"Studio", "Mini", "Air"}) {
        TrustedHost host;
        host.certificate = std::string("cert-") + name;
        host.name = name;
        state.hosts.push_back(host);
        Mac mac;
        mac.id = name;
        mac.name = name;
        mac.state = Mac::Connected{};
        state.macs.push_back(mac);
        auto& windows = state.windowLists[name];
        for (std::uint32_t id = 1; id <= 200; ++id) {
            // Ids 1 to 200 modulo 40 spread the windows over 40 apps, five each: ids 1, 41, 81,
            // 121 and 161 all belong to App 1.
            const std::string app = "App " + std::to_string(id % 40);
            windows.push_back(WindowInfo(id, app, "com.example.app" + std::to_string(id % 40),
                                         "Document " + std::to_string(id), 800, 600));
        }
        // The identifiers follow the same pattern as the windows' own, so App 0 to App 39 have
        // windows and App 40 to App 119 have none.
        auto& apps = state.appLists[name];
        for (int index = 0; index < 120; ++index)
            apps.push_back({"com.example.app" + std::to_string(index), "App " + std::to_string(index)});
        HostState hostState;
        hostState.screenRecording = hostState.accessibility = hostState.control = true;
        state.hostStates[name] = hostState;
    }
    return state;
}

double milliseconds(double seconds) { return seconds * 1000; }

// Counts every signal of the objects while it lives: the model's properties and its keyed lists.
class SignalCount {
public:
    // Counting starts at construction, so signals emitted earlier are left out. The pointers are
    // dereferenced unchecked and must not be null.
    explicit SignalCount(const std::vector<QObject*>& objects) {
        for (auto* object : objects) {
            const auto* meta = object->metaObject();
            // methodOffset() skips everything inherited, which keeps QObject's own signals out but
            // also those of QAbstractItemModel; these are added by name below.
            for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
                if (meta->method(index).methodType() != QMetaMethod::Signal) continue;
                spies_.push_back(std::make_unique<QSignalSpy>(object, meta->method(index)));
            }
            // The list signals a view follows (declared by QAbstractItemModel, not the list itself).
            if (qobject_cast<QAbstractItemModel*>(object)) {
                // These strings must match the declared signatures: a spy on an unknown signal
                // only warns and then counts nothing, which would look like silence.
                for (const char* name : {SIGNAL(dataChanged(QModelIndex,QModelIndex,QList<int>)),
                                         SIGNAL(rowsInserted(QModelIndex,int,int)), SIGNAL(rowsRemoved(QModelIndex,int,int)),
                                         SIGNAL(rowsMoved(QModelIndex,int,int,QModelIndex,int)), SIGNAL(modelReset())})
                    spies_.push_back(std::make_unique<QSignalSpy>(object, name));
            }
        }
    }
    int total() const {
        int sum = 0;
        // A spy holds one entry per emission, so a signal fired three times adds three.
        for (const auto& spy : spies_) sum += int(spy->count());
        return sum;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> spies_;
};

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QGuiApplication is constructed, so this has to come
    // first. The software renderer then needs no GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    QTemporaryDir preferences;
    // Settings opened with the default constructor now land in the temporary folder, so a run
    // neither reads nor changes the user's preferences. This has to precede the first bridge.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, preferences.path());

    PickerBridge::ViewerState state = busyMacs();
    PickerBridge bridge(nullptr, nullptr, {});
    auto& model = bridge.model();
    QQuickView view;
    // The engine is prepared before setSource() loads the QML that uses it. The bridge is declared
    // before the view, so it is destroyed after it and the model outlives its bindings.
    Symbols::install(*view.engine());
    ui::installPickerViews(*view.engine(), model, bridge.look());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(ui::pickerViewURL());
    view.resize(380, 620);
    view.show();

    // Times the conversion from viewer state as well as setMacs(), including whatever directly
    // connected slots do in response.
    auto copy = [&] {
        const double start = bench::seconds();
        model.setMacs(PickerBridge::macs(state));
        return bench::seconds() - start;
    };
    // grabWindow() renders the scene and reads it back before returning, so the time covers a
    // finished picture.
    auto render = [&] {
        const double start = bench::seconds();
        const QImage picture = view.grabWindow();
        (void)picture;
        return bench::seconds() - start;
    };

    std::printf("first copy: %.2f ms, first picture: %.1f ms\n", milliseconds(copy()), milliseconds(render()));

    // The same copies into a model no view draws: the model's own share.
    {
        PickerBridge bare(nullptr, nullptr, {});
        // An untimed first fill, so the rounds below measure an update and not the initial
        // population.
        bare.model().setMacs(PickerBridge::macs(state));
        std::vector<double> alone;
        for (int round = 0; round < 50; ++round) {
            // The round number makes each title new; a repeated title would turn the copy into the
            // unchanged case.
            state.windowLists["Air"][3].title = "Document 3, edit " + std::to_string(round);
            const double start = bench::seconds();
            bare.model().setMacs(PickerBridge::macs(state));
            alone.push_back(bench::seconds() - start);
        }
        std::printf("one changed window, model alone: %.2f ms (p50) %.2f ms (p90)\n",
                    milliseconds(bench::percentile(alone, 0.5)), milliseconds(bench::percentile(alone, 0.9)));
    }

    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> changedModel, changedRender, unchangedModel;
    int unchangedSignals = 0;
    for (int round = 0; round < rounds; ++round) {
        // Index 17 holds the window with id 18. Its id stays, so this is an edit of an existing
        // window, not a removal and an insertion.
        state.windowLists["Mini"][17].title = "Document 17, edit " + std::to_string(round);
        changedModel.push_back(copy());
        changedRender.push_back(render());
        // Built after the changed copy and its picture, so only signals from the second copy of
        // the same state count. Fresh spies each round keep the sum from counting an emission
        // twice.
        const SignalCount counting({&model, model.shownMacList(), model.macList(), model.appList("Mini"),
                                    model.appList("Studio"), model.otherAppList("Mini")});
        unchangedModel.push_back(copy());
        unchangedSignals += counting.total();
    }
    std::printf("one changed window: model %.2f ms (p50) %.2f ms (p90), next picture %.1f ms (p50) %.1f ms (p90)\n",
                milliseconds(bench::percentile(changedModel, 0.5)), milliseconds(bench::percentile(changedModel, 0.9)),
                milliseconds(bench::percentile(changedRender, 0.5)), milliseconds(bench::percentile(changedRender, 0.9)));
    // The signal count is the sum over all rounds, not an average.
    std::printf("nothing changed: model %.2f ms (p50), signals emitted: %d\n",
                milliseconds(bench::percentile(unchangedModel, 0.5)), unchangedSignals);
    // The goals are printed figures only: the exit status is 0 whether or not they are met.
    return 0;
}
