#include "DuvoKit/Sound/MicrophoneInstall.h"
#include "DuvoKit/Core/NumericText.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

using MicrophoneInstall::Status;

TEST(MicrophoneInstall, Status) {
    struct Case {
        std::optional<std::string> installed, bundled;
        Status status;
    };
    const Case cases[] = {
        {std::nullopt, "1.0", Status::notInstalled},
        {std::nullopt, std::nullopt, Status::notInstalled},
        {"1.0", std::nullopt, Status::installed},
        {"1.9", "1.10", Status::outdated},
        {"2.0", "1.10", Status::installed},
        {"1.10", "1.10", Status::installed},
        {"1.0", "1.0.1", Status::outdated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.value_or("-") + " / " + c.bundled.value_or("-"));
        EXPECT_EQ(MicrophoneInstall::status(c.installed, c.bundled), c.status);
    }
}

TEST(NumericText, Comparisons) {
    EXPECT_TRUE(compareNumerically("1.10", "1.9") > 0);
    EXPECT_TRUE(compareNumerically("1.007", "1.7") == 0);
    EXPECT_TRUE(compareNumerically("1.2", "1.2.1") < 0);
    EXPECT_TRUE(compareNumerically("99999999999999999999999", "99999999999999999999998") > 0);
    EXPECT_TRUE(compareNumerically("1.0a", "1.0b") < 0);
    EXPECT_TRUE(compareNumerically("", "") == 0);
}

TEST(MicrophoneInstall, PathsHashAndVersionArriveAsArgumentsNeverAsShellText) {
    const MicrophoneInstall::Places places{"/usr/lib/pipewire-0.3", "/usr/share/pipewire/pipewire.conf.d"};
    const MicrophoneInstall::Source source{"/opt/Duvo it's \"odd\" $(rm -rf ~)", "ab12", "1.2; reboot"};
    const auto arguments = MicrophoneInstall::script(places, source);
    ASSERT_EQ(arguments.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 3),
              (std::vector<std::string>{"/usr/bin/pkexec", "/bin/sh", "-c"}));
    for (const std::string& value : {places.moduleFolder, source.folder, source.sha256, source.version})
        EXPECT_EQ(arguments[3].find(value), std::string::npos) << value;
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 5, arguments.end()),
              (std::vector<std::string>{places.moduleFolder, places.fragmentFolder, source.folder, source.sha256,
                                        source.version, std::string(MicrophoneInstall::fragment())}));
    EXPECT_EQ(arguments[3], MicrophoneInstall::script({"/a", "/b"}, MicrophoneInstall::Source{"/c", "d", "e"})[3]);

    const auto removing = MicrophoneInstall::script(places, std::nullopt);
    EXPECT_EQ(std::vector<std::string>(removing.begin() + 5, removing.end()),
              (std::vector<std::string>{places.moduleFolder, places.fragmentFolder}));
}

TEST(MicrophoneInstall, TheFragmentNeverStopsTheSoundServer) {
    EXPECT_NE(MicrophoneInstall::fragment().find("name = libpipewire-module-duvo-microphone"), std::string::npos);
    EXPECT_NE(MicrophoneInstall::fragment().find("flags = [ nofail ]"), std::string::npos);
}

TEST(MicrophoneInstall, Prompts) {
    EXPECT_EQ(MicrophoneInstall::prompt(true), "Duvo wants to install Duvo Microphone and Duvo Speaker.");
    EXPECT_EQ(MicrophoneInstall::prompt(false), "Duvo wants to remove Duvo Microphone and Duvo Speaker.");
}

TEST(MicrophoneInstall, CancelledIsTheDismissedPromptStatusOnly) {
    EXPECT_TRUE(MicrophoneInstall::wasCancelled(126));
    for (int status : {0, 1, 127, -128, 128, 254}) EXPECT_FALSE(MicrophoneInstall::wasCancelled(status)) << status;
}

}  // namespace
}  // namespace duvo
