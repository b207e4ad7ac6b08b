#pragma once
// A fresh, empty folder per test, removed afterwards: tests that write files
// start from nothing and leave nothing behind. The folder is named after the
// suite and the test, so that tests run side by side (ctest -j) never share one.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quarn_test {

class TempDirTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        const auto* unit = ::testing::UnitTest::GetInstance();
        const auto* info = unit->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("quarn_" + std::string(info->test_suite_name()) + "_" + std::to_string(unit->random_seed()) +
               "_" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

}  // namespace quarn_test
