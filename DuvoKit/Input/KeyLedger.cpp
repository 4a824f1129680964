#include "DuvoKit/Input/KeyLedger.h"

namespace duvo {

const std::map<std::uint16_t, std::uint64_t>& KeyLedger::modifiers() {
    // A function-local static is built once, safely even when two threads ask first.
    static const std::map<std::uint16_t, std::uint64_t> table{
        {55, 0x100000}, {54, 0x100000},  // Command, right Command
        {56, 0x20000},  {60, 0x20000},   // Shift, right Shift
        {58, 0x80000},  {61, 0x80000},   // Option, right Option
        {59, 0x40000},  {62, 0x40000},   // Control, right Control
        {63, 0x800000},                  // Function
    };
    return table;
}

bool KeyLedger::isModifier(std::uint16_t code) { return modifiers().contains(code); }

KeyLedger::Step KeyLedger::apply(std::uint16_t code, bool down) {
    if (down) return held_.insert(code).second ? Step::post : Step::autorepeat;
    return held_.erase(code) > 0 ? Step::post : Step::ignore;
}

std::uint64_t KeyLedger::flags() const {
    std::uint64_t mask = 0;
    for (auto code : held_) {
        auto it = modifiers().find(code);
        if (it != modifiers().end()) mask |= it->second;
    }
    return mask;
}

std::vector<std::uint16_t> KeyLedger::releaseAll() {
    std::vector<std::uint16_t> ordinary;
    std::vector<std::uint16_t> modifierKeys;
    // The set is already ascending, so each group comes out ascending.
    for (auto code : held_) (isModifier(code) ? modifierKeys : ordinary).push_back(code);
    held_.clear();
    ordinary.insert(ordinary.end(), modifierKeys.begin(), modifierKeys.end());
    return ordinary;
}

}  // namespace duvo
