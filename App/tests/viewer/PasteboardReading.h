#pragma once

// The clipboard read as the program reads it, waited for on the event loop.

#include "App/Shell/Pasteboard.h"
#include "TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace duvo::test {

// One read of the clipboard; `ticks` counts a 10 ms timer's turns while it was under way.
inline Pasteboard::Contents readPasteboard(int* ticks = nullptr) {
    bool answered = false;
    Pasteboard::Contents contents;
    QTimer timer;
    int turns = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
    timer.start(10);
    Pasteboard::read([&](Pasteboard::Contents read) {
        contents = std::move(read);
        answered = true;
    });
    EXPECT_TRUE(runUntil([&] { return answered; }));
    if (ticks) *ticks = turns;
    return contents;
}

}  // namespace duvo::test
