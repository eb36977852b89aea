// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"

// The third-party picture corpora; absent on a player's clone.
inline std::filesystem::path corpusPath(const std::string& relative) {
    return std::filesystem::path(KORVASTRUM_CORPUS_DIR) / relative;
}

// A fresh, empty folder for the running test: `prefix` and the test's name
// under the system's temporary folder. The test removes it when done.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / (prefix + test->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole of a file as text; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
