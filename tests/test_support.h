// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"

// The third-party picture corpora; absent on a player's clone.
inline std::filesystem::path corpusPath(const std::string& relative) {
    return std::filesystem::path(KORVASTRUM_CORPUS_DIR) / relative;
}

// A fresh, empty folder of its own for the running test, under the
// system's temporary folder: `prefix`, the test's name and a unique ending,
// so that test programs run side by side (two builds' ctest at once) never
// share one. The test removes it when done.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + test->name() + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder like " << pattern;
    return pattern;
}

// The whole of a file as bytes, or as text; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string readText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Skips the current test when the corpus folder is not on this machine.
#define SKIP_WITHOUT_CORPUS(relative)                                                   \
    do {                                                                                \
        if (!std::filesystem::is_directory(corpusPath(relative)))                       \
            GTEST_SKIP() << "corpus folder " << corpusPath(relative) << " is absent";   \
    } while (0)

// A test with the headless 640 x 480 screen open, closed again afterwards.
class HeadlessScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        useHeadlessScreen();
        ASSERT_TRUE(openScreen(640, 480, 32, true));
    }
    void TearDown() override {
        headlessSetKeys({});
        headlessOnSleep(nullptr);
        headlessOnPresent(nullptr);
        closeScreen();
    }
};
