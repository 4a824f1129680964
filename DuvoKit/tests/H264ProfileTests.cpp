/*
 * Checks that an H.264 profile is read from the first four bytes of an avcC record and rendered
 * both as a six-digit hex ID and as a readable name, and that unusable records give no profile.
 */
#include "DuvoKit/Link/H264Profile.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

struct ProfileCase {
    Bytes avcC;
    std::string profileLevelID;
    std::string description;
};

TEST(H264Profile, ReadsAndRendersConfigurationRecords) {
    // For {1, 66, 0xE0, 31} the ID is the hex of 66, 0xE0 and 31, 42e01f. The name takes level 31
    // as 3.1, and 0xE0 adds Constrained, which 0x00 does not.
    const ProfileCase cases[] = {
        {{1, 100, 0x0C, 31, 0xFF, 0xE1}, "640c1f", "Constrained High 3.1"},
        {{1, 66, 0xE0, 31}, "42e01f", "Constrained Baseline 3.1"},
        {{1, 66, 0x00, 30}, "42001e", "Baseline 3.0"},
        {{1, 100, 0x08, 40}, "640828", "High 4.0"},
        {{1, 100, 0x04, 52}, "640434", "High 5.2"},
        {{1, 77, 0x40, 41}, "4d4029", "Main 4.1"},
        {{1, 88, 0, 9}, "580009", "Profile 88 0.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto profile = H264Profile::fromAvcC(c.avcC);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->profileLevelID(), c.profileLevelID);
        EXPECT_EQ(profile->description(), c.description);
    }
}

TEST(H264Profile, TakesItsFieldsFromBytesOneToThree) {
    EXPECT_EQ(H264Profile::fromAvcC({1, 100, 12, 31}), (H264Profile{100, 12, 31}));
}

TEST(H264Profile, RefusesShortRecordsAndOtherVersions) {
    EXPECT_FALSE(H264Profile::fromAvcC({1, 100, 12}));
    EXPECT_FALSE(H264Profile::fromAvcC({0, 100, 12, 31}));
    EXPECT_FALSE(H264Profile::fromAvcC({2, 100, 12, 31}));
    EXPECT_FALSE(H264Profile::fromAvcC({}));
}

}  // namespace
}  // namespace duvo
