/*
 * Reads the self-check options from the command line and, when a window goes live, calls the
 * starters they select. The starters are function members of one process-wide object, so wentLive
 * only chooses and calls. Three checks are held back by flags that outlast the call; the others
 * start again for each window that goes live with a session.
 */
#include "App/Viewer/SelfCheckHooks.h"

#include "App/Viewer/SelfChecks/DuvoportCheck.h"


#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace duvo {

namespace {

bool has(const std::vector<std::string>& arguments, const char* option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

SelfCheckHooks& SelfCheckHooks::shared() {
    static SelfCheckHooks hooks;
    return hooks;
}

std::vector<std::string> SelfCheckHooks::arguments() {
    std::vector<std::string> list;
    if (!QCoreApplication::instance()) return list;
    for (const QString& argument : QCoreApplication::arguments()) list.push_back(argument.toStdString());
    return list;
}

std::optional<std::vector<std::uint16_t>> SelfCheckHooks::holdKeyCodes(const std::vector<std::string>& arguments) {
    auto option = std::find(arguments.begin(), arguments.end(), "--hold-keys");
    if (option == arguments.end() || option + 1 == arguments.end()) return std::nullopt;
    std::vector<std::uint16_t> codes;
    const std::string& list = *(option + 1);
    std::size_t start = 0;
    // The `<=` allows a last pass on an empty piece, which is dropped; capping npos at the size
    // then moves `start` past the end. For "12,x,70000,7" the result is 12 and 7.
    while (start <= list.size()) {
        std::size_t end = std::min(list.find(',', start), list.size());
        const std::string piece = list.substr(start, end - start);
        // Five digits at most keep std::stoul from throwing on a long number; the 16-bit limit is
        // tested afterwards.
        bool digits = !piece.empty() && piece.size() <= 5 &&
                      std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            unsigned long value = std::stoul(piece);
            if (value <= 0xFFFF) codes.push_back(std::uint16_t(value));
        }
        start = end + 1;
    }
    return codes;
}

void SelfCheckHooks::wentLive(const std::vector<std::string>& arguments, const std::shared_ptr<ViewerSession>& session,
                              ViewerWindow& window) {
    // Comes before the session test, so the watcher hears of a window even when there is no
    // session.
    if (liveWatch) liveWatch(window);
    if (!session) return;
    auto run = [&](const Start& start) {
        if (start) start(session, window);
    };
    // The flag is set before the starter runs, so a window going live from inside it cannot start
    // the check twice. It is set even when the starter is empty.
    if (has(arguments, "--menu-check") && !menuCheckStarted) {
        menuCheckStarted = true;
        run(menuCheck);
    }
    if (has(arguments, "--clipboard-check") && !clipboardCheckStarted) {
        clipboardCheckStarted = true;
        run(clipboardCheck);
    }
    if (has(arguments, "--duvoport-check") && !DuvoportCheck::started) {
        DuvoportCheck::started = true;
        run(duvoportCheck);
    }
    if (has(arguments, "--input-check")) run(inputCheck);
    if (has(arguments, "--scroll-check")) run(scrollCheck);
    if (has(arguments, "--resize-check")) run(resizeCheck);
    if (has(arguments, "--hover-sweep")) run(hoverSweep);
    // A list with no valid code still calls holdKeys, with an empty vector; only a missing list
    // skips it.
    if (auto codes = holdKeyCodes(arguments); codes && holdKeys) holdKeys(session, window, *codes);
    // With a resize check the clicks follow it, from its own completion.
    if (has(arguments, "--input-clicks") && !has(arguments, "--resize-check")) run(inputClicks);
}

}  // namespace duvo
