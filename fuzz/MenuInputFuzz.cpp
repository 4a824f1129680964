// Menu trees and input events inside signals, read on their own so the fuzzer spends its time
// in their codings: the first byte picks which, the rest is JSON text.
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Protocol/MenuEntry.h"

#include "FuzzInput.h"

#include <vector>

namespace {

template <class Value>
void roundTrip(std::string_view text) {
    using namespace duvo;
    std::optional<Value> value;
    try {
        value = fromJson<Value>(parseJson(text));
    } catch (const JsonError&) {
        return;
    }
    Value again;
    try {
        again = fromJson<Value>(parseJson(dumpJson(toJson(*value))));
    } catch (const JsonError&) {
        fuzz::require(false, "what was read does not read again once written");
    }
    fuzz::require(again == *value, "what was read reads back different once written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    if (size == 0) return 0;
    const std::string_view text = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        roundTrip<std::vector<MenuEntry>>(text);
        try {
            const auto menus = fromJson<std::vector<MenuEntry>>(parseJson(text));
            for (const auto& path : MenuEntry::pickable(menus)) {
                fuzz::require(MenuEntry::entry(path, menus).has_value(), "a pickable path names no entry");
            }
            for (const auto& menu : menus) fuzz::require(menu.count() >= 1, "an entry counts less than itself");
        } catch (const JsonError&) {
        }
    } else {
        roundTrip<std::vector<InputEvent>>(text);
    }
    return 0;
}
