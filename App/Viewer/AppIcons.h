#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <QImage>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The viewer's side of application icons (the host draws its pictures in DuvoPlatform's
// AppIcons): an application installed here shows its own icon; any other shows the picture a
// host sent, kept in a cache folder across runs, or a generic one. Main thread only.
namespace duvo::viewer {

class AppIcons {
public:
    AppIcons() = delete;

    // A stored picture's largest size in bytes, and the largest picture decoded, per side.
    static constexpr std::size_t largestPng = 400'000;
    static constexpr int largestSide = 1024;
    // The side of the images handed to views.
    static constexpr int side = 64;
    // How many icons one run asks hosts for at most.
    static constexpr std::size_t mostAsked = 1000;

    // The icon to show for the application (never a null image).
    static QImage icon(const std::string& bundleID);
    // The picture a host sent, from memory or the cache folder. A cached file that cannot be
    // read is deleted, so the icon is asked for again.
    static std::optional<QImage> sent(const std::string& bundleID);
    // The cache folder: "Library/Caches/com.fenwarik.duvo/AppIcons" in the home folder.
    static std::filesystem::path folder();
    // The icon file of the application; none when the id could name anything but one file in
    // the folder.
    static std::optional<std::filesystem::path> file(const std::string& bundleID);
    // Of the applications, in order, those whose icon is to be asked of `host`: not installed
    // here, not cached, not asked for already in this run.
    static std::vector<std::string> wanted(const std::vector<std::string>& bundleIDs, const std::string& host);
    // Keeps a picture `host` sent: only one asked of that host, of a well-formed id, a PNG no
    // larger than `largestPng` that decodes. True when it was kept.
    static bool store(const std::string& bundleID, const Bytes& png, const std::string& host);
    // Whether an application of that id is installed here (its desktop entry in the XDG data
    // folders).
    static bool installed(const std::string& bundleID);
    // Forgets the pictures in memory and the icons asked for, as a new run starts.
    static void forgetRun();
};

}  // namespace duvo::viewer
