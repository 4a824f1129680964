// The viewer's application icons: an installed application's own icon, pictures from hosts kept
// in the cache folder, what a host may and may not have stored here.

#include "App/Viewer/AppIcons.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace duvo::test {
namespace {

using viewer::AppIcons;

// A square of one colour, so that a single pixel of the decoded icon tells which picture it came
// from.
Bytes pngOf(QColor colour, int side = 16) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

// A picture padded after its end to exactly `size` bytes; readers stop at the end chunk.
Bytes pngOfSize(std::size_t size) {
    Bytes png = pngOf(Qt::blue);
    // The size has to exceed the encoded picture's length; a smaller one would cut the picture
    // rather than pad it.
    png.resize(size, 0);
    return png;
}

// Thirty bytes hold the 8-byte signature and the header chunk up to the first byte of its
// checksum: it begins as a PNG does but carries no pixels.
Bytes cutShort() {
    Bytes png = pngOf(Qt::blue);
    png.resize(30);
    return png;
}

// The middle keeps clear of edges that scaling may blend. The image must not be null.
QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

// Creates the missing folders and replaces an existing file. The stream is a temporary, closed at
// the end of its statement, so the text is on disk when this returns.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An installed application of our own: its desktop entry and a red icon in the hicolor theme
// of a data folder the process is pointed at before anything reads the desktop entries.
class AppIconsTest : public ::testing::Test {
protected:
    // Runs before the first test of each suite on this fixture, so StoreTable, which inherits it,
    // writes the same files again.
    static void SetUpTestSuite() {
        data = home() / "icons-data";
        // The file's name without its ending is the application's ID, and its Icon line matches
        // the name of the PNG written below.
        writeFile(data / "applications" / "com.example.Local.desktop",
                  "[Desktop Entry]\nType=Application\nName=Local\nExec=true\nIcon=duvo-test-local\n");
        // An icon theme is searched by the folders its index lists, so the 64x64 folder has to be
        // named here.
        writeFile(data / "icons" / "hicolor" / "index.theme",
                  "[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n");
        const auto red = pngOf(Qt::red, 64);
        writeFile(data / "icons" / "hicolor" / "64x64" / "apps" / "duvo-test-local.png",
                  std::string(red.begin(), red.end()));
        // Replaces the system's data folders, so that applications installed there do not change
        // the results.
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
    }
    void SetUp() override {
        // What was asked and what was cached both outlive a test; each has to go, or one test's
        // icons would answer the next one's questions.
        AppIcons::forgetRun();
        std::filesystem::remove_all(AppIcons::folder());
    }

    // An ID that is refused has no path at all and counts as not cached.
    static bool cached(const std::string& id) {
        const auto file = AppIcons::file(id);
        return file && std::filesystem::exists(*file);
    }

    static inline std::filesystem::path data;
};

// Red can come only from the installed application and blue only from the cache, so the colour
// shows which one won.
TEST_F(AppIconsTest, AnInstalledApplicationsOwnIconWinsAndIsNeverAskedFor) {
    EXPECT_TRUE(AppIcons::installed("com.example.Local"));
    EXPECT_TRUE(AppIcons::wanted({"com.example.Local"}, "Studio").empty());
    // Even with a picture from a host cached for it.
    const auto blue = pngOf(Qt::blue);
    // Written straight into the cache, because store refuses a picture that was never asked for.
    writeFile(*AppIcons::file("com.example.Local"), std::string(blue.begin(), blue.end()));
    const QImage icon = AppIcons::icon("com.example.Local");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(QColor(centre(icon)), QColor(Qt::red));
}

TEST_F(AppIconsTest, EachMissingIconIsAskedOncePerRunOfTheFirstHostListingIt) {
    // The answer keeps the order of the list and leaves out the installed application.
    EXPECT_EQ(AppIcons::wanted({"com.example.Remote", "com.example.Local", "com.example.Other"}, "Studio"),
              (std::vector<std::string>{"com.example.Remote", "com.example.Other"}));
    EXPECT_TRUE(AppIcons::wanted({"com.example.Remote"}, "Studio").empty());
    EXPECT_TRUE(AppIcons::wanted({"com.example.Remote"}, "Desk").empty());
    // What the first host sends is kept and shown; the second host was never asked.
    EXPECT_FALSE(AppIcons::store("com.example.Other", pngOf(Qt::green), "Desk"));
    // The same bytes refused from Desk are taken from Studio, so a refusal must not use up the
    // question.
    EXPECT_TRUE(AppIcons::store("com.example.Other", pngOf(Qt::green), "Studio"));
    EXPECT_TRUE(cached("com.example.Other"));
    EXPECT_EQ(QColor(centre(AppIcons::icon("com.example.Other"))), QColor(Qt::green));
    // A new run finds it on disk without asking.
    AppIcons::forgetRun();
    EXPECT_TRUE(AppIcons::wanted({"com.example.Other"}, "Studio").empty());
    EXPECT_EQ(QColor(centre(AppIcons::icon("com.example.Other"))), QColor(Qt::green));
}

// One picture offered to store. `asked` says whether wanted is called for the ID first, `stored`
// what is expected, and `name` becomes part of the test's name.
struct StoreRow {
    std::string name;
    std::string bundleID;
    Bytes png;
    bool asked;
    bool stored;
};

class StoreTable : public AppIconsTest, public ::testing::WithParamInterface<StoreRow> {};

TEST_P(StoreTable, OnlyAskedWellFormedPicturesWithinTheLimitsAreStored) {
    const auto& row = GetParam();
    if (row.asked) {
        // Without this a picture could be refused for not being asked for, and the row would pass
        // without testing its own limit.
        ASSERT_EQ(AppIcons::wanted({row.bundleID}, "Studio").size(), 1u);
    }
    EXPECT_EQ(AppIcons::store(row.bundleID, row.png, "Studio"), row.stored);
    EXPECT_EQ(cached(row.bundleID), row.stored);
    std::error_code error;
    // SetUp removed the folder, so the count starts at 0 and also shows a file left under another
    // name. A folder that does not exist would make the iterator throw.
    const auto files = std::filesystem::exists(AppIcons::folder(), error)
                           ? std::distance(std::filesystem::directory_iterator(AppIcons::folder()), {})
                           : 0;
    EXPECT_EQ(files, row.stored ? 1 : 0);
}

// The size limit is inclusive: largestPng bytes pass, one more fails. Rows with a bad ID are not
// asked first, since wanted would leave them out.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreTable,
    ::testing::Values(StoreRow{"AtTheLimit", "com.example.A", pngOfSize(AppIcons::largestPng), true, true},
                      StoreRow{"OneByteOver", "com.example.A", pngOfSize(AppIcons::largestPng + 1), true, false},
                      StoreRow{"NeverAsked", "com.example.A", pngOf(Qt::blue), false, false},
                      StoreRow{"NotAPicture", "com.example.A", Bytes{'G', 'I', 'F', '8', '9', 'a'}, true, false},
                      StoreRow{"CutShort", "com.example.A", cutShort(), true, false},
                      // Small on the wire, but too large to decode.
                      StoreRow{"HugePicture", "com.example.A", pngOf(Qt::blue, 1100), true, false},
                      StoreRow{"PathInTheId", "../x", pngOf(Qt::blue), false, false},
                      StoreRow{"SlashInTheId", "a/b", pngOf(Qt::blue), false, false},
                      StoreRow{"LongId", std::string(201, 'a'), pngOf(Qt::blue), false, false}),
    [](const auto& row) { return row.param.name; });

TEST_F(AppIconsTest, IdsThatCouldNameAnotherFileAreNeverAskedFor) {
    EXPECT_TRUE(AppIcons::wanted({"../x", "a/b", "", ".", ".."}, "Studio").empty());
    EXPECT_FALSE(AppIcons::file("../x"));
    // 200 characters is the longest ID tried that still gets a file; the table's row with 201 is
    // refused.
    EXPECT_TRUE(AppIcons::file(std::string(200, 'a')));
}

// The order matters: wanted goes by the file's presence alone, and only icon, on failing to read
// it, deletes it. The ID can then be asked for within the same run, as the first call did not
// count as asking.
TEST_F(AppIconsTest, ACorruptCachedIconShowsTheGenericOneAndIsAskedForAgain) {
    writeFile(*AppIcons::file("com.example.Broken"), "not a picture");
    EXPECT_TRUE(AppIcons::wanted({"com.example.Broken"}, "Studio").empty());
    const QImage icon = AppIcons::icon("com.example.Broken");
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(cached("com.example.Broken"));
    EXPECT_EQ(AppIcons::wanted({"com.example.Broken"}, "Studio"), (std::vector<std::string>{"com.example.Broken"}));
}

// With neither an entry nor a cached file there is still a picture to draw, no wider than
// AppIcons::side.
TEST_F(AppIconsTest, AnUnknownApplicationGetsTheGenericIcon) {
    const QImage icon = AppIcons::icon("com.example.Nowhere");
    EXPECT_FALSE(icon.isNull());
    EXPECT_LE(icon.width(), AppIcons::side);
}

}  // namespace
}  // namespace duvo::test
