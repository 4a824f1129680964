#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace duvo {

// The keys the host holds down for one session, and the modifier flags that follow from them.
class KeyLedger {
public:
    enum class Step { post, autorepeat, ignore };

    // Presses or lets go of one key and says what the host should post for it.
    Step apply(std::uint16_t code, bool down);
    // The event-flag mask of every held modifier; ordinary keys add nothing.
    std::uint64_t flags() const;
    // Every held key, ordinary keys first and modifiers last (each group ascending), so that a
    // key goes up before the modifiers it may have been combined with. Empties the ledger.
    std::vector<std::uint16_t> releaseAll();

    const std::set<std::uint16_t>& held() const { return held_; }

    static bool isModifier(std::uint16_t code);
    // Virtual key code → the flag mask the key sets while held: Command, Shift, Option and
    // Control on both sides, and Function. Caps Lock is an ordinary key here.
    static const std::map<std::uint16_t, std::uint64_t>& modifiers();

private:
    std::set<std::uint16_t> held_;
};

}  // namespace duvo
