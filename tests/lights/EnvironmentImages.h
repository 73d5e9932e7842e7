#pragma once

// Real environment maps for the lights' physics tests: OpenEXR images written into a folder of
// the test's own, where their texture cache files go too, loaded as bitmap maps in spherical
// mapping; and the analytic sky.

#include "../core/ScopedEnvironmentVariable.h"
#include "../core/TemporaryFolder.h"
#include "../maps/TextureTestSupport.h"
#include "interface/Maps.h"
#include "maps/SkyMap.h"
#include "maps/TextureMap2D.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace KorvaneTest {

// Holds the product folders (and so the texture cache) in a temporary folder while it lives.
class EnvironmentImageFolder {
public:
    EnvironmentImageFolder() : folder_("korvane-environment") {
        Set("XDG_DATA_HOME", (folder_ / "data").string());
        Set("HOME", (folder_ / "home").string());
    }
    EnvironmentImageFolder(const EnvironmentImageFolder&) = delete;
    EnvironmentImageFolder& operator=(const EnvironmentImageFolder&) = delete;

    // Writes name as a w x h float OpenEXR image, pixel (x, y) from the top row, and loads it as
    // a latitude-longitude environment. With nearest set the map answers each direction with its
    // pixel, so the image is exactly the map; else the map filters as a user's image does.
    Vorel::SceneNodeRef<Vorel::TextureMap2D>
    LoadEXR(const std::string& name, int w, int h,
            const std::function<Vorel::Colour(int x, int y)>& pixel, bool nearest) {
        const std::filesystem::path path = folder_ / name;
        WriteEXR(path, unsigned(w), unsigned(h), [&](unsigned x, unsigned y) {
            const Vorel::Colour c = pixel(int(x), int(y));
            return FIRGBAF{c.r, c.g, c.b, c.a};
        });
        Vorel::Interface::Maps::Texture2D item;
        item.filePath = path.wstring();
        item.filtering = nearest ? 2 : 0;
        item.coordinates.environmentMapping = 1;
        Vorel::SceneNodeRef<Vorel::TextureMap2D> map(new Vorel::TextureMap2D(item, SceneNodeMap()));
        EXPECT_TRUE(map->isValid()) << path;
        EXPECT_EQ(map->GetWidth(), w);
        EXPECT_EQ(map->GetHeight(), h);
        return map;
    }

private:
    void Set(const std::string& name, const std::string& value) { environment_.Set(name, value); }

    TemporaryFolder folder_;
    // Put back before the folder it points into goes.
    ScopedEnvironment environment_;
};

// The analytic sky in spherical mapping, its sun at the given zenith angle and azimuth
// (radians) with a disc of the given angular radius, its brightness scaled by sunMultiplier.
inline Vorel::SceneNodeRef<Vorel::SkyMap> AnalyticSky(float sunZenith, float sunAzimuth,
                                                      float sunRadius, float sunMultiplier = 1) {
    Vorel::Interface::Maps::Sky item;
    item.useSunAngles = true;
    item.sunZenith = sunZenith;
    item.sunAzimuth = sunAzimuth;
    item.sunRadius = sunRadius;
    item.sunMultiplier = sunMultiplier;
    item.turbidity = 3;
    item.coordinates.environmentMapping = 1;
    return Vorel::SceneNodeRef<Vorel::SkyMap>(new Vorel::SkyMap(item, SceneNodeMap()));
}

} // namespace KorvaneTest
