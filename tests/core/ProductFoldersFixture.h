#pragma once

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Points every variable the product folders read at a fresh folder of the test's own, and puts
// them all back afterwards, so no test touches the real home, data or temporary folders.
class ProductFoldersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ + "/tmp");
        SetVariable("XDG_DATA_HOME", root_ + "/data-home");
        SetVariable("XDG_DATA_DIRS", root_ + "/data-dirs:" + root_ + "/second-dirs");
        SetVariable("TMPDIR", root_ + "/tmp");
        SetVariable("HOME", root_ + "/home");
        SetVariable("XDG_RUNTIME_DIR", std::nullopt);
    }

    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void SetVariable(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    static std::wstring Wide(const std::string& ascii) {
        return std::wstring(ascii.begin(), ascii.end());
    }

    KorvaneTest::TemporaryFolder temporary_{"korvane-paths"};
    const std::string root_ = temporary_.String();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
