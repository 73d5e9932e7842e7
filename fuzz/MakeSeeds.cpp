// Writes the seeds that the code's own writers make: a scene stream of every protocol type,
// a whole scene as a session sends it, small pictures of each format the loader meets, each also
// claiming a huge size in its header, and the texture cache files made of small pictures. Run once
// to fill fuzz/corpus/; the files are kept there.
//
//   korvane_fuzz_seeds <corpus folder>

#include "core/Colour.h"
#include "core/Vector.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "maps/TextureCacheFile.h"

#include "../tests/core/PictureClaims.h"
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
    std::vector<Object> objects =
        KorvaneTest::BackgroundScene(Colour(0.2f, 0.3f, 0.4f, 1), 8, 6, trace, 2);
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

// Pictures of every format the loader meets, 2 by 2, and each claiming a huge size in its header.
void WritePictureSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const KorvaneTest::PictureFormat& format : KorvaneTest::PictureFormats()) {
        const KorvaneTest::PictureBytes small = KorvaneTest::SmallPicture(format);
        WriteFile(folder / (std::string("small.") + format.name), small.bytes);
        WriteFile(folder / (std::string("claim.") + format.name),
                  KorvaneTest::ClaimingHugeSize(format, small).bytes);
    }
}

// The cache files a texture makes of a 1 by 1 and a 2 by 1 picture, 8-bit and floating point.
void WriteCacheSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path pictures = KorvaneFuzz::Folder() / "pictures";
    std::filesystem::create_directories(pictures);
    const KorvaneTest::PictureFormat png{FIF_PNG, "png", false, 32, 0};
    const KorvaneTest::PictureFormat exr{FIF_EXR, "exr", true, 0, 0};
    struct Seed {
        const char* picture;
        KorvaneTest::PictureBytes bytes;
        const char* name;
    };
    const Seed seeds[] = {{"one.png", KorvaneTest::SmallPicture(png, 1, 1), "ldr-1x1.tcf"},
                          {"two.png", KorvaneTest::SmallPicture(png, 2, 1), "ldr-2x1.tcf"},
                          {"one.exr", KorvaneTest::SmallPicture(exr, 1, 1), "hdr-1x1.tcf"}};
    for (const Seed& seed : seeds) {
        const std::filesystem::path picture = pictures / seed.picture;
        WriteFile(picture, seed.bytes.bytes);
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
