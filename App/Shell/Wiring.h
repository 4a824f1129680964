#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duvo {

// A view's action with nothing behind it is a fault of the program's own making: every bridge
// hands its unset actions here once, when it is made. Each is logged; a debug build stops at
// start-up, so a missing wire never ships as a button that quietly does nothing.
class Wiring {
public:
    Wiring() = delete;

    // `owner` names the bridge for the log; `missing` holds the names of its unset actions.
    static void require(std::string_view owner, const std::vector<std::string>& missing);

    // The names of a model's actions, given as (name, whether set), that are not set.
    static std::vector<std::string> unset(std::initializer_list<std::pair<const char*, bool>> actions);

    // Calls a view's action; one with nothing behind it is logged, never called.
    template <class Action, class... Arguments>
    static void press(std::string_view owner, const Action& action, const char* name, Arguments&&... arguments) {
        if (action) {
            action(std::forward<Arguments>(arguments)...);
            return;
        }
        unwiredPressed(owner, name);
    }

private:
    static void unwiredPressed(std::string_view owner, const char* name);
};

}  // namespace duvo
