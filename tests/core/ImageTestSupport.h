#pragma once

#include "core/Logstream.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ImageTestSupport {

namespace fs = std::filesystem;

// Each test works in a folder of its own and logs into a file there, so it can read back the
// lines its code wrote.
class ImageFolderTest : public ::testing::Test {
protected:
    void SetUp() override { Vorel::Logstream::Out().SetStream(logPath_.wstring()); }

    fs::path Path(const std::string& name) const { return folder_ / name; }

    std::string Log() const {
        std::ifstream in(logPath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The lines of the log without their time stamps ("2011-Mar-07 14:05:09 ").
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);)
            messages.push_back(
                line.size() > 21 && line[4] == '-' && line[8] == '-' ? line.substr(21) : line);
        return messages;
    }

    bool Logged(const std::string& message) const {
        for (const std::string& line : LogMessages())
            if (line == message)
                return true;
        return false;
    }

    // Files in the folder other than the log: a failed save must leave no temporary behind.
    std::vector<std::string> FilesOtherThanLog() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path() != logPath_)
                names.push_back(entry.path().filename().string());
        return names;
    }

    KorvaneTest::TemporaryFolder temporary_{"korvane-image"};
    const fs::path folder_ = temporary_.Path();
    const fs::path logPath_ = folder_ / "log.txt";
};

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ImageTestSupport

#include <FreeImage.h>

#include <functional>
#include <memory>

namespace ImageTestSupport {

struct BitmapUnload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnload>;

struct Rgba8 {
    BYTE r, g, b, a;
};

// A 32-bit bitmap whose pixel (x, y), with y = 0 the top row as viewers show it, is f(x, y).
inline Bitmap MakeRgba8(unsigned width, unsigned height,
                        const std::function<Rgba8(unsigned, unsigned)>& f) {
    Bitmap bitmap(FreeImage_Allocate(int(width), int(height), 32, FI_RGBA_RED_MASK,
                                     FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const Rgba8 c = f(x, y);
            line[4 * x + FI_RGBA_RED] = c.r;
            line[4 * x + FI_RGBA_GREEN] = c.g;
            line[4 * x + FI_RGBA_BLUE] = c.b;
            line[4 * x + FI_RGBA_ALPHA] = c.a;
        }
    }
    return bitmap;
}

// The file as FreeImage reads it, for checks that do not go through our loader.
inline Bitmap LoadWithFreeImage(const fs::path& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    return Bitmap(format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, path.c_str(), 0));
}

template <typename Texel> const Texel& TexelAt(FIBITMAP* bitmap, unsigned x, unsigned y) {
    const unsigned height = FreeImage_GetHeight(bitmap);
    return reinterpret_cast<const Texel*>(FreeImage_GetScanLine(bitmap, int(height - 1 - y)))[x];
}

} // namespace ImageTestSupport
