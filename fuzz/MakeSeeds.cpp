// Writes the seeds that the code's own writers make: a scene stream of every protocol type,
// a whole scene as a session sends it, small pictures of each format FreeImage writes and the
// texture cache files made from them. Run once to fill fuzz/corpus/; the files are kept there.
//
//   korvane_fuzz_seeds <corpus folder>

#include "core/Colour.h"
#include "core/Vector.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "maps/TextureCacheFile.h"

#include "../tests/interface/BackgroundScene.h"
#include "FuzzFolder.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = std::shared_ptr<I::Subclassable>;

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> Stream(const std::vector<Object>& objects) {
    MemoryOutput out;
    for (Object object : objects)
        I::Subclassable_Detail::serialize(out, object);
    return out.TakeBytes();
}

// A camera, a group, a floor with a material and a map to refer to, as the objects of every
// code find them.
std::vector<Object> Prelude() {
    I::PolygonMesh floor;
    floor.id = 4;
    floor.points = {Point(-1, -1, 0), Point(1, -1, 0), Point(1, 1, 0), Point(-1, 1, 0)};
    floor.faces = {{0, 1, 2}, {0, 2, 3}};
    floor.normalFaces = floor.faces;
    I::Group group;
    group.id = 3;
    I::Materials::Orn material;
    material.id = 5;
    I::Maps::Checker checker;
    checker.id = 6;
    checker.colour1 = Colour(1, 1, 1, 1);
    return {std::make_shared<I::Camera>(KorvaneTest::CameraDownZ(2)),
            std::make_shared<I::SetParent>(0, 2),
            std::make_shared<I::Group>(group),
            std::make_shared<I::SetParent>(0, 3),
            std::make_shared<I::PolygonMesh>(floor),
            std::make_shared<I::SetParent>(3, 4),
            std::make_shared<I::Materials::Orn>(material),
            std::make_shared<I::Maps::Checker>(checker),
            std::make_shared<I::SetAttributes>(4, false, false, 5)};
}

const char* const DownSideUp = "IESNA:LM-63-2002\r\n[TEST] korvane\r\nTILT=NONE\r\n"
                               "1 1000 1 3 1 1 2 0 0 0\r\n1 1 100\r\n0 90 180\r\n0\r\n"
                               "1000 500 0\r\n";

std::vector<Object> WholeScene() {
    I::TraceOptions trace;
    trace.minSamples = 1;
    trace.maxSamples = 4;
    std::vector<Object> objects = KorvaneTest::BackgroundScene(Colour(0.2f, 0.3f, 0.4f, 1), 8,
                                                               6, trace, 2);
    objects.pop_back();
    for (const Object& object : Prelude())
        objects.push_back(object);
    I::SetMap map;
    map.nodeId = 5;
    map.slot = 0;
    map.mapId = 6;
    map.amount = 1;
    objects.push_back(std::make_shared<I::SetMap>(map));
    I::PointLight light;
    light.id = 7;
    light.iesData = DownSideUp;
    objects.push_back(std::make_shared<I::PointLight>(light));
    objects.push_back(std::make_shared<I::SetParent>(0, 7));
    objects.push_back(std::make_shared<I::Commit>());
    objects.push_back(std::make_shared<I::EndOfData>());
    return objects;
}

void WriteSceneSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (int code = 1; code < I::SubclassCount; ++code) {
        std::vector<Object> objects = Prelude();
        Object object(I::Subclassable::instantiate(code).release());
        if (auto* item = dynamic_cast<I::Addressable*>(object.get()))
            item->id = 20;
        objects.push_back(object);
        objects.push_back(std::make_shared<I::EndOfData>());
        char name[32];
        std::snprintf(name, sizeof name, "code-%02d", code);
        WriteFile(folder / name, Stream(objects));
    }
    WriteFile(folder / "whole-scene", Stream(WholeScene()));
}

struct BitmapCloser {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapCloser>;

Bitmap MakeLDR(unsigned width, unsigned height, unsigned bpp) {
    Bitmap bitmap(FreeImage_Allocate(int(width), int(height), int(bpp)));
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(y));
        for (unsigned i = 0; i < width * bpp / 8; ++i)
            line[i] = BYTE(40 * y + 7 * i);
    }
    return bitmap;
}

Bitmap MakeHDR(unsigned width, unsigned height) {
    Bitmap bitmap(FreeImage_AllocateT(FIT_RGBF, int(width), int(height)));
    for (unsigned y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap.get(), int(y)));
        for (unsigned x = 0; x < width; ++x)
            line[x] = FIRGBF{0.5f * float(x), 2.0f, 0.25f * float(y)};
    }
    return bitmap;
}

// Pictures of every format the loader meets, 2 by 2 (JPEG and WebP lose nothing that matters).
std::vector<std::filesystem::path> WritePictureSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    struct Format {
        FREE_IMAGE_FORMAT format;
        const char* name;
        bool isHDR;
        unsigned bpp;
        int flags;
    };
    const Format formats[] = {
        {FIF_PNG, "small.png", false, 32, 0},   {FIF_JPEG, "small.jpg", false, 24, 0},
        {FIF_BMP, "small.bmp", false, 24, 0},   {FIF_TIFF, "small.tif", false, 32, 0},
        {FIF_TARGA, "small.tga", false, 32, 0}, {FIF_PPM, "small.ppm", false, 24, PNM_SAVE_RAW},
        {FIF_EXR, "small.exr", true, 0, 0},     {FIF_EXR, "small-zip.exr", true, 0, EXR_ZIP},
        {FIF_HDR, "small.hdr", true, 0, 0},     {FIF_PFM, "small.pfm", true, 0, 0},
        {FIF_WEBP, "small.webp", false, 24, WEBP_LOSSLESS},
    };
    std::vector<std::filesystem::path> written;
    for (const Format& format : formats) {
        const Bitmap bitmap = format.isHDR ? MakeHDR(2, 2) : MakeLDR(2, 2, format.bpp);
        const std::filesystem::path path = folder / format.name;
        if (!FreeImage_Save(format.format, bitmap.get(), path.c_str(), format.flags)) {
            std::fprintf(stderr, "FreeImage cannot write %s; left out\n", format.name);
            continue;
        }
        written.push_back(path);
    }
    return written;
}

// The cache files a texture makes of a 1 by 1 and a 2 by 1 picture, 8-bit and floating point.
void WriteCacheSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path pictures = KorvaneFuzz::Folder() / "pictures";
    std::filesystem::create_directories(pictures);
    struct Seed {
        const char* picture;
        Bitmap bitmap;
        FREE_IMAGE_FORMAT format;
        const char* name;
    };
    Seed seeds[] = {{"one.png", MakeLDR(1, 1, 32), FIF_PNG, "ldr-1x1.tcf"},
                    {"two.png", MakeLDR(2, 1, 32), FIF_PNG, "ldr-2x1.tcf"},
                    {"one.exr", MakeHDR(1, 1), FIF_EXR, "hdr-1x1.tcf"}};
    for (Seed& seed : seeds) {
        const std::filesystem::path picture = pictures / seed.picture;
        if (!FreeImage_Save(seed.format, seed.bitmap.get(), picture.c_str(), 0))
            throw std::runtime_error(std::string("cannot write ") + seed.picture);
        TextureCacheFile file;
        if (!file.MakeFromImage(picture.wstring()))
            throw std::runtime_error(std::string("no cache file made of ") + seed.picture);
        const std::filesystem::path made(file.GetPath());
        std::filesystem::copy_file(made, folder / seed.name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus(argv[1]);
    WriteSceneSeeds(corpus / "scene_stream");
    WritePictureSeeds(corpus / "picture_header");
    WriteCacheSeeds(corpus / "texture_cache");
    return 0;
}
