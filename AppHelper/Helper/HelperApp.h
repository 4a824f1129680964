#pragma once

#include "AppHelper/Helper/HelperCopy.h"

#include <functional>
#include <string>

namespace duvo {

// A Dock helper copy's behaviour: it asks the main application for its remote application's
// windows when it starts (unless the main application started it) and whenever it is
// activated, at most once per 0.5 s, and tells the main application when the person quits it.
// All of it runs on the main thread; the world it acts on is given, real in the program and
// scripted in tests.
class HelperApp {
public:
    struct World {
        std::function<double()> now;                                              // monotonic seconds
        std::function<void(const std::string& url)> open;                         // hands a "duvo-app" URL over
        std::function<void(const std::string& host, const std::string& app)> quit;  // the quit notice
        std::function<void()> terminate;                                          // ends the process
        std::function<void(const std::string&)> log;
    };

    HelperApp(HelperCopy copy, bool byDuvo, World world);

    // The process has started and owns the copy's bus name.
    void launched();
    // A click on the copy's entry while it runs, or any other activation.
    void activate();
    // The main application asks the copy to go without closing anything.
    void leave();
    // The person quit the copy (or a test asked for that quit).
    void quit();

    void askForWindows();

private:
    HelperCopy copy_;
    World world_;
    bool leaving_ = false;
    bool byDuvo_ = false;
    bool asked_ = false;
    double lastAsked_ = 0;
};

}  // namespace duvo
