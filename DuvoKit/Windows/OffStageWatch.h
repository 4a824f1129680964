#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace duvo {

// Reports a shared window once it has been seen off stage in two checks in a row, so that a
// window caught mid-animation is not staged.
class OffStageWatch {
public:
    static constexpr int checks = 2;

    // The ids seen off stage now → the ids to act on now.
    std::set<std::uint32_t> check(const std::set<std::uint32_t>& offStage);

    const std::map<std::uint32_t, int>& seen() const { return seen_; }

private:
    std::map<std::uint32_t, int> seen_;
};

}  // namespace duvo
