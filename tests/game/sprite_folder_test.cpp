// Where the sprites are read from: the working folder when it holds all
// seven files, else the installed data folder when that one does, else the
// working folder with one line saying what is missing where.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/playfield.h"
#include "game/sprite_folder.h"
#include "game_test_support.h"

namespace fs = std::filesystem;

namespace {

enum class Holds { All, Some, None };

// Two folders, "here" (made the working folder) and "installed", each given
// all, some (the first three) or none of the sprite files; the working
// folder is restored afterwards.
class SpriteFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = freshTestFolder("korvastrum-sprite-folder-");
        fs::create_directories(here());
        fs::create_directories(installed());
        started = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(started);
        fs::remove_all(root);
    }
    fs::path here() const { return root / "here"; }
    fs::path installed() const { return root / "share" / "games" / "korvastrum"; }

    static void fill(const fs::path& folder, Holds holds) {
        const size_t count = holds == Holds::All ? 7 : holds == Holds::Some ? 3 : 0;
        for (size_t i = 0; i < count; ++i) fs::copy_file(ASSETS_DIR / SPRITE_FILES[i], folder / SPRITE_FILES[i]);
    }
    SpriteFolder settleFrom(const fs::path& installedFolder) {
        fs::current_path(here());
        return settleSpriteFolder(installedFolder);
    }

    fs::path root, started;
};

TEST_F(SpriteFolderTest, TheWorkingFolderWinsWhenWholeElseTheInstalledOneWhenWhole) {
    struct Case {
        Holds here, installed;
        bool movesToInstalled;
        bool reports;
    } cases[] = {
        {Holds::All, Holds::All, false, false},   {Holds::All, Holds::None, false, false},
        {Holds::Some, Holds::All, true, false},   {Holds::None, Holds::All, true, false},
        {Holds::Some, Holds::Some, false, true},  {Holds::None, Holds::None, false, true},
        {Holds::None, Holds::Some, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("here " + std::to_string(int(c.here)) + ", installed " + std::to_string(int(c.installed)));
        fs::remove_all(root);
        fs::create_directories(here());
        fs::create_directories(installed());
        fill(here(), c.here);
        fill(installed(), c.installed);

        const SpriteFolder settled = settleFrom(installed());
        const fs::path expected = fs::canonical(c.movesToInstalled ? installed() : here());
        EXPECT_EQ(fs::canonical(fs::current_path()), expected);
        EXPECT_EQ(fs::canonical(settled.folder), expected);
        EXPECT_EQ(!settled.problem.empty(), c.reports) << settled.problem;
    }
}

// The names listed after "missing in FOLDER: ", up to the next ';'.
std::vector<std::string> listedMissing(const std::string& line, const fs::path& folder) {
    const std::string lead = "missing in " + folder.string() + ": ";
    const size_t at = line.find(lead);
    if (at == std::string::npos) return {"(folder not named)"};
    const size_t from = at + lead.size();
    std::istringstream names(line.substr(from, line.find(';', from) - from));
    std::vector<std::string> listed;
    for (std::string name; names >> name;) listed.push_back(name);
    return listed;
}

TEST_F(SpriteFolderTest, TheReportNamesEveryMissingFileAndBothFolders) {
    fill(here(), Holds::Some);  // tank.bmp, tank2.bmp, tank3.bmp
    std::ofstream(installed() / "blok.bmp") << "x";
    const std::string line = settleFrom(installed()).problem;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(listedMissing(line, fs::canonical(here())),
              (std::vector<std::string>{"tank4.bmp", "ptica.bmp", "blok.bmp", "metak.bmp"}))
        << line;
    EXPECT_EQ(listedMissing(line, installed()),
              (std::vector<std::string>{"tank.bmp", "tank2.bmp", "tank3.bmp", "tank4.bmp", "ptica.bmp", "metak.bmp"}))
        << line;
}

TEST_F(SpriteFolderTest, WithoutAnInstalledFolderTheReportSaysSo) {
    const SpriteFolder settled = settleFrom(fs::path());
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(here()));
    EXPECT_NE(settled.problem.find("installed data folder is not known"), std::string::npos) << settled.problem;
    for (const char* name : SPRITE_FILES) EXPECT_NE(settled.problem.find(name), std::string::npos) << name;
}

TEST_F(SpriteFolderTest, OnlyFilesCountALinkToOneToo) {
    fill(here(), Holds::All);
    fs::remove(here() / "metak.bmp");
    fs::create_directory(here() / "metak.bmp");
    EXPECT_EQ(missingSpriteFiles(here()), std::vector<std::string>{"metak.bmp"});

    fs::remove(here() / "metak.bmp");
    fs::create_symlink(ASSETS_DIR / "metak.bmp", here() / "metak.bmp");
    EXPECT_TRUE(missingSpriteFiles(here()).empty());
    fs::remove(here() / "blok.bmp");
    fs::create_symlink(here() / "gone.bmp", here() / "blok.bmp");  // dangling
    EXPECT_EQ(missingSpriteFiles(here()), std::vector<std::string>{"blok.bmp"});
}

// The names looked for are the names loaded: a folder of exactly those seven
// files gives every picture.
class SpriteFolderLoadTest : public MatchTest {};

TEST_F(SpriteFolderLoadTest, AFolderOfTheSevenNamesLoadsEveryPicture) {
    const fs::path folder = freshTestFolder("korvastrum-sprite-folder-");
    for (const char* name : SPRITE_FILES) fs::copy_file(ASSETS_DIR / name, folder / name);
    loadSpritesFrom(folder);
    fs::remove_all(folder);

    const Sprites& s = match.sprites;
    EXPECT_NE(s.bird, nullptr);
    EXPECT_NE(s.block, nullptr);
    EXPECT_NE(s.bullet, nullptr);
    for (const Image* frame : {s.greenFrames[0], s.greenFrames[1], s.blueFrames[0], s.blueFrames[1]}) {
        ASSERT_NE(frame, nullptr);
        // The middle of each tank picture is drawn, not left all mask.
        EXPECT_NE(imagePixels(frame, 24)[24] & 0x00FFFFFFu, MASK_KEY_RGB);
    }
}

}  // namespace
