/*
 * Shows a window with a text field, a button, mouse and wheel areas and a scrolling Quick page,
 * and gathers their input in one shared Counters object. The field, the button and the two areas
 * change the counters and then call changed(), which refreshes the figures and schedules a repaint
 * of the marks. The canvas behind them paints the counters as barcode rows along the bottom edge.
 * A timer reads the page's scroll offset and redraws that strip, so the marks stay current without
 * any input. The menu adds items of several kinds, further windows and clipboard samples.
 */
#include "Fixture/FixtureWindow.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QStyleHints>
#include <QTimer>

namespace duvo::fixture {

namespace {

// The items' places in window points from the top-left corner.
const QRectF textPlace(20, 50, 300, 30);
const QRectF incrementPlace(340, 50, 120, 30);
const QRectF figuresPlace(480, 50, 300, 30);
const QRectF lastEventPlace(20, 100, 400, 140);
const QRectF scrollPlace(20, 300, 400, 190);
const QRectF pagePlace(440, 100, 340, 390);
// Barcode rows, patches and the moving mark: the bottom 50 pt.
constexpr double marksHeight = 50;

// Keeps the low 32 bits of the time, which wrap about every 49.7 days, so only differences between
// nearby times mean anything.
std::uint32_t drawnNow() { return std::uint32_t(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF); }

}  // namespace

// The window's background: what the probes read.
class FixtureWindow::Canvas : public QWidget {
public:
    Canvas(FixtureWindow& window) : QWidget(&window), window_(window) {
        setAutoFillBackground(false);
        // paintEvent fills the whole dirty rectangle itself, so Qt need not clear it first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // The canvas lies below the menu bar, while the marks are placed from the window's top, so
        // the painters need this distance.
        const double top = y();
        painter.fillRect(event->rect(), QColor(236, 236, 232));
        // The timer's repaints touch only the bottom strip. This test spares them the band's many
        // one-point fills.
        if (event->rect().intersects(QRect(28, 264 - int(top), 400, 20))) paintBand(painter, top);
        paintMarks(painter, window_.width(), window_.height(), top, drawnNow(), window_.counters_);
    }

private:
    FixtureWindow& window_;
};

EventArea::EventArea(Counters& counters, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), counters_(counters), changed_(std::move(changed)) {
    // Without tracking, Qt sends moves only while a button is held, and hovering would count
    // nothing.
    setMouseTracking(true);
}

void EventArea::mouseMoveEvent(QMouseEvent*) {
    counters_.pointer.hovers += 1;
    changed_();
}

// Qt reports the second press of a quick pair as a double click and the third as a plain press
// again, so both handlers come here and the run is counted from the timestamps. A triple click
// passes through 2 on its way to 3, so it adds one double and one triple; a fourth press adds
// neither.
void EventArea::pressed(QMouseEvent* event) {
    const auto interval = std::uint64_t(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const int run = clicks_.press(event->position(), event->timestamp(), interval);
    // A click the checks miss is told here: where it landed, when, and what the run made of it.
    std::fprintf(stderr, "duvo-fixture: %s at %.1f, %.1f, time %llu ms: click %d of a run\n",
                 event->type() == QEvent::MouseButtonDblClick ? "double-click press" : "press", event->position().x(),
                 event->position().y(), static_cast<unsigned long long>(event->timestamp()), run);
    if (run == 2) counters_.pointer.doubleClicks += 1;
    if (run == 3) counters_.pointer.tripleClicks += 1;
    changed_();
}

void EventArea::mousePressEvent(QMouseEvent* event) { pressed(event); }

void EventArea::mouseDoubleClickEvent(QMouseEvent* event) { pressed(event); }

void EventArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(210, 228, 214));
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
                     QString("Hover, double and triple click here\nhovers %1, double %2, triple %3")
                         .arg(counters_.pointer.hovers)
                         .arg(counters_.pointer.doubleClicks)
                         .arg(counters_.pointer.tripleClicks));
}

WheelArea::WheelArea(Counters& counters, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), counters_(counters), changed_(std::move(changed)) {}

void WheelArea::wheelEvent(QWheelEvent* event) {
    // Counts events, not distance: one large turn sent as a single event adds 1.
    counters_.pointer.scrolls += 1;
    event->accept();
    changed_();
}

void WheelArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(228, 214, 236));
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
                     QString("Scroll here\nwheel events %1").arg(counters_.pointer.scrolls));
}

void TextField::keyPressEvent(QKeyEvent* event) {
    // Only Meta is tested, so the shortcut also works with other modifiers held. Other keys take
    // the line edit's usual path.
    if (event->key() == Qt::Key_A && event->modifiers().testFlag(Qt::MetaModifier)) {
        selectAll();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

FixtureWindow::FixtureWindow(const QString& title, bool main) {
    setWindowTitle(title);
    // Windows other than the main one delete themselves when closed. "Replace Window" reads this
    // same attribute to tell the two kinds apart.
    setAttribute(Qt::WA_DeleteOnClose, !main);
    canvas_ = new Canvas(*this);
    setCentralWidget(canvas_);
    buildMenu();
    auto changed = [this] { this->changed(); };

    text_ = new TextField(canvas_);
    text_->setPlaceholderText("Type here");
    connect(text_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Hashes the whole text as UTF-8 after each change, so the value reflects what the field
        // now holds, not which keys were pressed.
        counters_.keys.textHash = FixtureKeyState::hash(text.toStdString());
        this->changed();
    });
    increment_ = new QPushButton("Increment", canvas_);
    connect(increment_, &QPushButton::clicked, this, [this] {
        counters_.keys.increments += 1;
        this->changed();
    });
    figures_ = new QLabel(canvas_);
    lastEvent_ = new EventArea(counters_, changed, canvas_);
    scroll_ = new WheelArea(counters_, changed, canvas_);
    page_ = new QQuickWidget(canvas_);
    page_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    page_->setSource(QUrl("qrc:/duvo/fixture/Scroller.qml"));
    // textChanged is not sent until the text first changes, so the starting hash is set by hand.
    counters_.keys.textHash = FixtureKeyState::hash("");
    page_->installEventFilter(this);
    qApp->installEventFilter(this);
    // Uses the label and both areas, so it must come after they are created.
    changed();

    // Row 0 carries the draw time: the marks are drawn afresh for every refresh of the screen.
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this] {
        // The page's position is polled here rather than signalled. It is read before the update
        // is requested, so the next picture carries the new offset.
        scrolled();
        canvas_->update(QRect(0, int(canvas_->height() - marksHeight), canvas_->width(), int(marksHeight)));
    });
    timer->start(16);
    resize(800, 600);
}

void FixtureWindow::buildMenu() {
    QMenu* menu = menuBar()->addMenu("Fixture");
    menu->addAction("Plain Item");
    QAction* ticked = menu->addAction("Ticked Item");
    ticked->setCheckable(true);
    ticked->setChecked(true);
    menu->addAction("Greyed Item")->setEnabled(false);
    QMenu* more = menu->addMenu("More");
    more->addAction("Inner Item");
    QAction* shortcut = menu->addAction("Shortcut Item");
    shortcut->setShortcut(QKeySequence("Ctrl+Shift+K"));
    menu->addSeparator();
    connect(menu->addAction("New Window"), &QAction::triggered, this, [] {
        auto* window = new FixtureWindow("Second Test Window", false);
        window->show();
    });
    connect(menu->addAction("Replace Window"), &QAction::triggered, this, [this] {
        auto* window = new FixtureWindow("Third Test Window", false);
        // Placed 40 points right and down of this window, so the two can be told apart while both
        // are open.
        window->move(pos() + QPoint(40, 40));
        window->show();
        // The main window stays: the replaced one is the newest other window.
        if (testAttribute(Qt::WA_DeleteOnClose)) close();
    });
    connect(menu->addAction("Window in 12 s"), &QAction::triggered, this, [] {
        // The timer is tied to no window, so the later window appears even if the one whose menu
        // was used has been closed by then.
        QTimer::singleShot(12'000, [] {
            auto* window = new FixtureWindow("Later Test Window", false);
            window->show();
        });
    });
    menu->addSeparator();
    // The clipboard check's own text, beyond ASCII in three scripts, so that its fingerprint on
    // the viewer tells whether every byte came through.
    connect(menu->addAction("Copy Test Text"), &QAction::triggered, this, [] {
        QApplication::clipboard()->setText(QString::fromUtf8("Duvo clipboard test: Gr\u00FC\u00DFe, \u3053\u3093\u306B\u3061\u306F, \U0001F642"));
    });
    connect(menu->addAction("Copy Test Image"), &QAction::triggered, this, [] {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QApplication::clipboard()->setImage(image);
    });
    connect(menu->addAction("Copy Test Password"), &QAction::triggered, this, [] {
        // The clipboard takes ownership in setMimeData, so the data must not be deleted here.
        auto* data = new QMimeData;
        data->setText("correct horse battery staple");
        // What password managers mark a secret with, so that clipboard relays leave it alone.
        data->setData("x-kde-passwordManagerHint", "secret");
        QApplication::clipboard()->setMimeData(data);
    });
}

// The place constants count from the window's corner, but a child's geometry counts from the
// canvas's. With a menu bar 22 points high, the text field's y of 50 becomes 28 on the canvas.
// Every child must exist before this runs.
void FixtureWindow::place() {
    const QPoint origin = canvas_->mapTo(this, QPoint(0, 0));
    auto put = [&](QWidget* widget, const QRectF& place) {
        widget->setGeometry(place.toRect().translated(-origin));
    };
    put(text_, textPlace);
    put(increment_, incrementPlace);
    put(figures_, figuresPlace);
    put(lastEvent_, lastEventPlace);
    put(scroll_, scrollPlace);
    put(page_, pagePlace);
}

std::map<std::string, QRectF> FixtureWindow::layout() const {
    // Measures where the widgets really are, mapped back to window points, instead of repeating
    // the constants. The figures label is left out.
    auto of = [this](const QWidget* widget) { return QRectF(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size())); };
    return {{"text", of(text_)},         {"increment", of(increment_)}, {"lastEvent", of(lastEvent_)},
            {"scroll", of(scroll_)},     {"appkitScroll", of(page_)}};
}

void FixtureWindow::changed() {
    figures_->setText(QString("increments %1 · keys %2").arg(counters_.keys.increments).arg(counters_.keys.keys));
    lastEvent_->update();
    scroll_->update();
    // The counters are part of the barcode, so the strip must be redrawn along with the widgets
    // that show them as text.
    canvas_->update(QRect(0, int(canvas_->height() - marksHeight), canvas_->width(), int(marksHeight)));
}

void FixtureWindow::scrolled() {
    QQuickItem* root = page_->rootObject();
    if (!root) return;
    // Qt Quick views can move their content's origin away from 0, so the origin is taken off: a
    // contentY of -30 with an originY of -100 gives 70. Without a root item the last offset stays.
    const auto offset = std::int64_t(std::lround(root->property("contentY").toDouble() -
                                                 root->property("originY").toDouble()));
    counters_.scroll.offset = offset;
}

bool FixtureWindow::eventFilter(QObject* watched, QEvent* event) {
    // The application-wide filter sees a key press at each object it passes through, such as the
    // native window and then the widget. Matching the focus widget skips those other stops, and
    // the active-window test keeps further fixture windows from counting it too.
    if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget() && isActiveWindow()) {
        counters_.keys.keys += 1;
        changed();
    }
    if (watched == page_ && event->type() == QEvent::Wheel) {
        // Touchpad scrolling carries phases, which separate the fingers' movement from the
        // momentum after it. A wheel event without a phase changes neither count.
        switch (static_cast<QWheelEvent*>(event)->phase()) {
        case Qt::ScrollBegin:
        case Qt::ScrollUpdate:
        case Qt::ScrollEnd: counters_.scroll.gestureEvents += 1; break;
        case Qt::ScrollMomentum: counters_.scroll.momentumEvents += 1; break;
        default: break;
        }
    }
    // The filter only observes: the event goes on to the base class and is not swallowed by the
    // counting.
    return QMainWindow::eventFilter(watched, event);
}

void FixtureWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // No layout manages the canvas's children, so they are placed by hand here and on show.
    place();
}

void FixtureWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    place();
}

}  // namespace duvo::fixture
