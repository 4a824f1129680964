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

int commandCount(const std::string& text) {
    int count = 1;
    for (std::size_t at = text.find(" && "); at != std::string::npos; at = text.find(" && ", at + 1)) ++count;
    return count;
}

TEST(MicrophoneInstall, InstallRunsFourFixedCommandsWithPathsAsArguments) {
    const std::string source = "/opt/Duvo it's \"odd\" $(rm -rf ~)/DuvoMicrophone.driver";
    const auto arguments = MicrophoneInstall::script(source);
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(arguments[0], "/usr/bin/pkexec");
    EXPECT_EQ(arguments[1], "/bin/sh");
    EXPECT_EQ(arguments[2], "-c");
    EXPECT_EQ(commandCount(arguments[3]), 4);
    // No path ever becomes shell text: the paths arrive as "$1" (target) and "$2" (source).
    EXPECT_EQ(arguments[3].find("/Library"), std::string::npos);
    EXPECT_EQ(arguments[3].find("/opt"), std::string::npos);
    EXPECT_NE(arguments[3].find("cp -R -- \"$2\" \"$1\""), std::string::npos);
    EXPECT_EQ(arguments[5], MicrophoneInstall::target);
    EXPECT_EQ(arguments[6], source);
    EXPECT_EQ(arguments[3], MicrophoneInstall::script("/elsewhere")[3]);
}

TEST(MicrophoneInstall, RemoveRunsTwoCommands) {
    const auto arguments = MicrophoneInstall::script(std::nullopt);
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(commandCount(arguments[3]), 2);
    EXPECT_TRUE(arguments[3].starts_with("/bin/rm -rf -- \"$1\" && "));
    EXPECT_EQ(arguments[5], MicrophoneInstall::target);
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
