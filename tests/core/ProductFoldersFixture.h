#pragma once

#include "ScopedEnvironmentVariable.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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

    void TearDown() override { environment_.Restore(); }

    void SetVariable(const std::string& name, const std::optional<std::string>& value) {
        environment_.Set(name, value);
    }

    static std::wstring Wide(const std::string& ascii) {
        return std::wstring(ascii.begin(), ascii.end());
    }

    KorvaneTest::TemporaryFolder temporary_{"korvane-paths"};
    const std::string root_ = temporary_.String();

private:
    KorvaneTest::ScopedEnvironment environment_;
};
