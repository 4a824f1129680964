#pragma once

#include <exception>

namespace duvo {

// The media transport's own error: `closed` when there is no connection any more, `invalid`
// when a remote description is refused before WebRTC sees it. Printed as the case name.
class MediaError : public std::exception {
public:
    enum class Kind { closed, invalid };

    static MediaError closed() { return MediaError(Kind::closed); }
    static MediaError invalid() { return MediaError(Kind::invalid); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return kind_ == Kind::closed ? "closed" : "invalid"; }
    bool operator==(const MediaError& other) const { return kind_ == other.kind_; }

private:
    explicit MediaError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

}  // namespace duvo
