/*
 * Gives texture tests an isolated place to run in and the images to run on. The fixture points the
 * home and data folders into a temporary folder, captures the log, and lets a test swap the global
 * colour manager; TearDown ends the capture, installs a gamma 2.2 manager and restores the
 * environment. The image writers count rows from the top and turn them over for FreeImage. Their
 * fatal checks return from the helper only, so the calling test goes on.
 */
#pragma once

#include "../core/ScopedEnvironmentVariable.h"
#include "../core/TemporaryFolder.h"
#include "../scene/LogCapture.h"
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace KorvaneTest {

namespace fs = std::filesystem;

struct Rgba8 {
    std::uint8_t r, g, b, a;
};

// An 8-bit RGBA PNG whose texel (x, y), y from the top row, is pixel(x, y).
inline void WritePNG(const fs::path& path, unsigned width, unsigned height,
                     const std::function<Rgba8(unsigned, unsigned)>& pixel) {
    FIBITMAP* bitmap = FreeImage_Allocate(int(width), int(height), 32);
    ASSERT_NE(bitmap, nullptr);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const Rgba8 p = pixel(x, y);
            line[4 * x + FI_RGBA_RED] = p.r;
            line[4 * x + FI_RGBA_GREEN] = p.g;
            line[4 * x + FI_RGBA_BLUE] = p.b;
            line[4 * x + FI_RGBA_ALPHA] = p.a;
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    // Freed before the check, because a failing ASSERT returns at once.
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(saved) << path;
}

// A float RGBA OpenEXR image.
inline void WriteEXR(const fs::path& path, unsigned width, unsigned height,
                     const std::function<FIRGBAF(unsigned, unsigned)>& pixel) {
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBAF, int(width), int(height));
    ASSERT_NE(bitmap, nullptr);
    for (unsigned y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, int(height - 1 - y)));
        for (unsigned x = 0; x < width; ++x)
            line[x] = pixel(x, y);
    }
    // EXR_FLOAT stores 32-bit floats. The FreeImage default is 16-bit half, which would round
    // values such as 0.2 further than the tests allow for.
    const bool saved = FreeImage_Save(FIF_EXR, bitmap, path.c_str(), EXR_FLOAT);
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(saved) << path;
}

// A file that cannot be opened yields an empty string, so callers check the size before they read
// from it.
inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the bytes, so the offset need not be aligned for T. The caller makes sure that offset +
// sizeof(T) lies within the string.
template <class T> T ReadAt(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Sets the access time and the modification time to the same moment.
inline void SetModificationTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{time_t(seconds), nanoseconds},
                                      {time_t(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A folder of the test's own, which the product folders (and so the texture cache) live under,
// a captured log, and a colour manager the test chooses; everything is put back afterwards.
class TextureFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Keep("XDG_DATA_HOME", (folder_ / "data").string());
        Keep("HOME", (folder_ / "home").string());
        log_ = std::make_unique<LogCapture>();
    }

    void TearDown() override {
        log_.reset();
        SetManager(std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(2.2f, 2.2f,
                                                                                   2.2f));
        environment_.Restore();
    }

    // Takes ownership of the manager and installs it under the lock that the global setter asks
    // for.
    static void SetManager(std::unique_ptr<Vorel::ColourCorrection::ColourCorrectionManager> m) {
        const Vorel::CriticalSection::StLock lock(Vorel::Globals::GetColourManagerCriticalSection());
        Vorel::Globals::SetColourManager(lock, std::move(m));
    }
    static void UseIdentityManager() {
        SetManager(std::make_unique<Vorel::ColourCorrection::DefaultColourCorrection>());
    }

    fs::path Path(const std::string& name) const { return folder_ / name; }
    std::wstring WidePath(const std::string& name) const { return Path(name).wstring(); }
    // Counts log messages since SetUp, so the number covers all the nodes of a test.
    int Generations() const { return log_->CountOf("Generating new cache file for "); }
    const std::string& Log() const { return log_->text; }

    KorvaneTest::TemporaryFolder folder_{"korvane-texture"};
    std::unique_ptr<LogCapture> log_;

private:
    void Keep(const std::string& name, const std::string& value) { environment_.Set(name, value); }

    ScopedEnvironment environment_;
};

} // namespace KorvaneTest
