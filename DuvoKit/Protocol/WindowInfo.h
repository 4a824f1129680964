#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// One window of the host that a viewer may open.
struct WindowInfo {
    // Where a window that cannot be seen now lies.
    enum class Place { minimized, hidden, otherSpace };

    std::uint32_t id = 0;  // the window server's number of the window on the host
    std::string app;
    std::string bundleID;
    std::string title;
    double width = 0;   // points
    double height = 0;  // points
    std::optional<std::string> display;
    // Present and true while the window shows only as a reduced image beside the stage.
    // Records built here never hold an explicit false; one read from JSON may.
    std::optional<bool> offStage;
    std::optional<Place> place;

    WindowInfo() = default;
    WindowInfo(std::uint32_t id, std::string app, std::string bundleID, std::string title, double width,
               double height, std::optional<std::string> display = std::nullopt, bool offStage = false,
               std::optional<Place> place = std::nullopt)
        : id(id), app(std::move(app)), bundleID(std::move(bundleID)), title(std::move(title)), width(width),
          height(height), display(std::move(display)),
          offStage(offStage ? std::optional<bool>(true) : std::nullopt), place(place) {}

    bool isOffStage() const { return offStage.value_or(false); }

    static constexpr auto fields() {
        return std::tuple{field("id", &WindowInfo::id),           field("app", &WindowInfo::app),
                          field("bundleID", &WindowInfo::bundleID), field("title", &WindowInfo::title),
                          field("width", &WindowInfo::width),     field("height", &WindowInfo::height),
                          field("display", &WindowInfo::display), field("offStage", &WindowInfo::offStage),
                          field("place", &WindowInfo::place)};
    }
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

std::string_view rawValue(WindowInfo::Place place);
// The text shown to the person ("Minimised", "Hidden", "On another Space").
std::string_view label(WindowInfo::Place place);
std::optional<WindowInfo::Place> placeFromRawValue(std::string_view text);

template <>
struct JsonCoding<WindowInfo::Place> {
    static Json encode(WindowInfo::Place place);
    static WindowInfo::Place decode(const Json& value);
};

}  // namespace duvo
