// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"

// The third-party picture corpora; absent on a player's clone.
inline std::filesystem::path corpusPath(const std::string& relative) {
    return std::filesystem::path(KORVASTRUM_CORPUS_DIR) / relative;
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
