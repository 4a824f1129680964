#include <QCoreApplication>

#include <gtest/gtest.h>

// The tests' process has one Qt application on the main thread, as the program has: the
// services post their main-thread callbacks to its event loop.
namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        static int argc = 1;
        static char name[] = "DuvoPlatformTests";
        static char* argv[] = {name, nullptr};
        application_ = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("DuvoTests");
        QCoreApplication::setApplicationName("DuvoPlatformTests");
    }

private:
    QCoreApplication* application_ = nullptr;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
