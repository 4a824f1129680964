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

// pkexec picks Duvo's polkit action, and with it Duvo's own prompt, only for the helper's path
// followed by exactly one of the two words the actions name.
TEST(MicrophoneInstall, PkexecRunsTheHelperWithOneWordAndNothingElse) {
    const std::string helper = "/opt/duvo/Duvo.app/Contents/Library/Helpers/duvo-microphone-helper";
    EXPECT_EQ(MicrophoneInstall::script(helper, true), (std::vector<std::string>{"/usr/bin/pkexec", helper, "install"}));
    EXPECT_EQ(MicrophoneInstall::script(helper, false), (std::vector<std::string>{"/usr/bin/pkexec", helper, "remove"}));
}

// A client of the running sound server, never a second server: it loads the module after the
// protocol that reaches the server, and a missing module costs only the devices.
TEST(MicrophoneInstall, TheClientConfigLoadsTheModuleAsAClient) {
    const std::string_view config = MicrophoneInstall::clientConfig();
    const auto protocol = config.find("name = libpipewire-module-protocol-native");
    const auto module = config.find("name = libpipewire-module-duvo-microphone");
    ASSERT_NE(protocol, std::string::npos);
    ASSERT_NE(module, std::string::npos);
    EXPECT_LT(protocol, module);
    EXPECT_NE(config.find("flags = [ nofail ]", module), std::string::npos);
    EXPECT_EQ(config.find("core.daemon"), std::string::npos);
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
