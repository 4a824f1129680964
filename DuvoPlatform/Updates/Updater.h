#pragma once

#include "DuvoPlatform/Support/BundleInfo.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

// One release offered by the update feed.
struct UpdateItem {
    std::string displayVersion;  // "1.2"
    std::string version;         // the build number the versions compare by
    std::string url;             // the signed archive
    std::string signature;       // Ed25519 signature of the archive, Base64

    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

struct UpdateError {
    enum class Code {
        noUpdateFound = 1001,  // a check found nothing newer: not a failure
        feed = 2001,
        download,
        signature,
        archive,
        install,
        setUp,
    };
    Code code;
    std::string description;
};

struct UpdaterSettings {
    std::chrono::seconds checkInterval{std::chrono::hours(24)};
    // The first scheduled check comes this long after start, so start-up stays quiet.
    std::chrono::milliseconds firstCheck{std::chrono::minutes(1)};
    // Starts the newly installed application and quits this one; by default the
    // bundle's "CFBundleExecutable" is started detached and the event loop quits.
    std::function<void(const std::filesystem::path& bundle)> relaunch;
    // A larger archive is refused, whether the server announces its size or only sends it.
    std::int64_t largestArchive = 1024LL * 1024 * 1024;
    // A download waits in a private folder of its own, made here, until it is checked and
    // unpacked; the system's temporary folder when empty.
    std::filesystem::path downloads;
};

// Duvo's own software updater: reads the feed named by the bundle's "SUFeedURL" (HTTPS only;
// a feed that is not well-formed RSS is a failed check), picks the newest release above the
// running build, downloads its archive (HTTPS only) into a private file, checks its Ed25519
// signature against the bundle's "SUPublicEDKey" before anything is unpacked, unpacks it
// beside the application folder, checks that the unpacked build is the promised one and newer
// than the running one (no downgrades), and swaps it in when the immediate-installation block
// runs or the application quits.
//
// Used on the main thread only; every callback comes on the main thread.
class Updater : public std::enable_shared_from_this<Updater> {
public:

    static std::shared_ptr<Updater> make(std::filesystem::path bundle, UpdaterSettings settings = {});
    ~Updater();

    void setAutomaticallyChecksForUpdates(bool on);
    void setAutomaticallyDownloadsUpdates(bool on);

    // Starts the schedule. On failure (no HTTPS feed, no valid public key, no version in the
    // bundle) nothing runs and the error says why.
    std::optional<UpdateError> start();
    std::chrono::seconds updateCheckInterval() const;

    // A check without a window: results come as the callbacks below. Ignored while a check
    // runs or an installation is waiting.
    void checkForUpdatesInBackground();
    // The check the user asks for. Duvo's platform layer has no window of its own: it is the
    // same check, and the caller shows its results.
    void checkForUpdates();

    // Installs a waiting update without starting the application again (the application is
    // quitting). Runs by itself when the application's event loop is about to quit.
    void installOnQuit();

    // Drops the callbacks and stops the schedule.
    void close();

    std::function<void(const UpdateItem&)> onFoundValidUpdate;
    std::function<void(const UpdateError&)> onNoUpdateFound;
    std::function<void(const UpdateItem&)> onDownloadedUpdate;
    std::function<void(const UpdateItem&, const UpdateError&)> onDownloadFailed;
    std::function<void(const UpdateError&)> onAbort;
    // The update is unpacked and checked. Answer true to keep `installNow` and run it when
    // it suits; either way the update installs when the application quits.
    std::function<bool(const UpdateItem&, std::function<void()> installNow)> onWillInstallOnQuit;
    std::function<void(const UpdateItem&)> onWillInstall;

    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

private:
    struct Private;
    Updater(std::filesystem::path bundle, UpdaterSettings settings);
    std::unique_ptr<Private> d;

    friend struct Private;
};

}  // namespace duvo
