#pragma once

#include "DuvoKit/Core/JsonFields.h"

namespace duvo {

// One open popup of a shared window's application (a menu, popover or list) that reaches
// outside the window, as the host's screen shows it: its place from the window's top-left
// corner in the window's pixels (left of or above the window it is negative), its size, and
// its picture as a PNG with the popup's transparency.
struct PopupPicture {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    Bytes png;

    static constexpr auto fields() {
        return std::tuple{field("x", &PopupPicture::x), field("y", &PopupPicture::y),
                          field("width", &PopupPicture::width), field("height", &PopupPicture::height),
                          field("png", &PopupPicture::png)};
    }
    friend bool operator==(const PopupPicture&, const PopupPicture&) = default;
};

}  // namespace duvo
