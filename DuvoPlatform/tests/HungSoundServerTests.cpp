// A sound server that is stopped or hung accepts connections and then says nothing: every
// conversation with it gives up after a bounded wait instead of waiting for ever.

#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"
#include "DuvoPlatform/Sound/detail/PulseClient.h"

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace duvo {
namespace {

// A socket that the kernel accepts connections on and nobody ever answers, named to libpulse
// as the server while the object lives.
class SilentServer {
public:
    SilentServer() {
        path_ = folder_.filePath("native").toStdString();
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(socket_, 16) == 0;
        if (const char* before = std::getenv("PULSE_SERVER")) before_ = before;
        setenv("PULSE_SERVER", ("unix:" + path_).c_str(), 1);
    }
    ~SilentServer() {
        if (before_) {
            setenv("PULSE_SERVER", before_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
        if (socket_ >= 0) ::close(socket_);
    }
    bool bound() const { return bound_; }

private:
    QTemporaryDir folder_;
    std::string path_;
    int socket_ = -1;
    bool bound_ = false;
    std::optional<std::string> before_;
};

// Runs `work` on a thread and says whether it came back within a minute; a wait without a
// bound never does. The thread is left behind then, so that the test can fail.
bool comesBack(std::function<void()> work) {
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    std::thread([work = std::move(work), finished] {
        work();
        finished->set_value();
    }).detach();
    return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

TEST(HungSoundServer, EveryConversationGivesUp) {
    SilentServer server;
    ASSERT_TRUE(server.bound());
    struct Row {
        const char* what;
        std::function<void()> work;
    };
    const Row rows[] = {
        {"a question", [] { EXPECT_FALSE(detail::PulseClient().defaultSink().has_value()); }},
        {"a player's start",
         [] { EXPECT_THROW(SoundPlayer(std::nullopt, 0.015).start(), SoundPlayer::Error); }},
        {"a recording's start",
         [] { EXPECT_ANY_THROW(MicrophoneSender(false, [](const Bytes&) {}).start("some.input")); }},
    };
    for (const auto& row : rows) EXPECT_TRUE(comesBack(row.work)) << row.what;
}

}  // namespace
}  // namespace duvo
