#include "DuvoPlatform/Support/HandOff.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <stdexcept>
#include <vector>

namespace duvo {
namespace {

// A context object living on a thread of its own, as a capture's or a handshake's does.
class ContextThread {
public:
    ContextThread() {
        context->moveToThread(&thread);
        thread.start();
    }
    ~ContextThread() {
        QObject* doomed = context;
        runOn(doomed, [doomed] { delete doomed; });
        thread.quit();
        thread.wait();
    }

    QThread thread;
    QObject* context = new QObject;
};

TEST(HandOff, RunOnRunsTheWorkOnTheContextsThreadAndReturnsOnceItHasRun) {
    ContextThread worker;
    QThread* ranOn = nullptr;
    std::vector<int> written;
    EXPECT_TRUE(runOn(worker.context, [&] {
        ranOn = QThread::currentThread();
        written.assign(1000, 7);
    }));
    EXPECT_EQ(ranOn, &worker.thread);
    EXPECT_EQ(written, std::vector<int>(1000, 7));

    // From the context's own thread it cannot wait for itself: the work runs in place.
    bool nested = false;
    QThread* nestedOn = nullptr;
    runOn(worker.context, [&] { nested = runOn(worker.context, [&] { nestedOn = QThread::currentThread(); }); });
    EXPECT_TRUE(nested);
    EXPECT_EQ(nestedOn, &worker.thread);
}

TEST(HandOff, AFailureOfTheWorkReachesTheWaitingCaller) {
    ContextThread worker;
    EXPECT_THROW(runOn(worker.context, [] { throw std::runtime_error("the work failed"); }), std::runtime_error);
    // The context's thread goes on serving.
    bool ran = false;
    EXPECT_TRUE(runOn(worker.context, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace duvo
