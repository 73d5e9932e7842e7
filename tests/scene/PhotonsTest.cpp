/*
 * Checks that photons take their colour from a light photon sample and that the store manages
 * both. A photon keeps a weight and refers to its source sample, so after the source's colour
 * changes, one UpdateLights call on the store recolours the photons. Sources must therefore live
 * as long as the photons that read them. One test keeps its source on the stack, declared before
 * the store; the other hands its sources to the store and counts their destructors.
 */
#include "scene/Photons.h"

#include "scene/Context.h"
#include "scene/Photon.h"
#include "scene/SampleAllocator.h"

#include "TestLight.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Vorel;
using KorvaneTest::FixedLightPhotonSample;
using KorvaneTest::TestLight;

TEST(Photon, ColourIsWeightTimesItsLightsColourAndFollowsIt) {
    TestLight light(1);
    FixedLightPhotonSample source(light, Colour(2, 4, 8, 0.5f));
    // The normal (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8). The weights are the
    // inverse of the light's colour, so r, g and b all come out as 1.
    Photon photon(Point(1, 2, 3), Normal(0, 3, 4), Colour(0.5f, 0.25f, 0.125f, 0.75f), source);
    EXPECT_FLOAT_EQ(photon.normal.x, 0.0f);
    EXPECT_FLOAT_EQ(photon.normal.y, 0.6f);
    EXPECT_FLOAT_EQ(photon.normal.z, 0.8f);
    EXPECT_EQ(photon.colour, Colour(1, 1, 1, 0.75f)) << "alpha is the weight's";

    Photons store;
    PassThroughAllocator allocator;
    Context context(store, allocator);
    context.AddPhoton(new Photon(photon));
    context.AddPhoton(new Photon(Point(), Normal(1, 0, 0), Colour(1, 1, 1, 1), source));
    source.colour = Colour(3, 0, 1, 1);
    store.UpdateLights();
    ASSERT_EQ(store.size(), 2u);
    const Photon& first = *store.GetPhotons()[0];
    // The copied photon kept its weight and source: 0.5 * 3 = 1.5, 0.25 * 0 = 0 and 0.125 * 1 =
    // 0.125.
    EXPECT_EQ(first.colour, Colour(1.5f, 0, 0.125f, 0.75f));
    EXPECT_EQ(first.position, Point(1, 2, 3)) << "a recolouring moves nothing";
    EXPECT_EQ(first.normal, photon.normal);
    EXPECT_EQ(store.GetPhotons()[1]->colour, Colour(3, 0, 1, 1));
}

// The store frees the light photon samples it adopted, after the photons that read them; the
// sanitizer build checks that nothing leaks and nothing is read after it is freed.
class CountedLightSample : public FixedLightPhotonSample {
public:
    CountedLightSample(const Light& light, int& deaths)
        : FixedLightPhotonSample(light, Colour(1, 1, 1, 1)), deaths_(deaths) {}
    ~CountedLightSample() override { ++deaths_; }

private:
    // A reference to the test's counter, which must outlive the store that runs these destructors.
    int& deaths_;
};

TEST(Photons, OwnsItsPhotonsAndTheLightSamplesTheyPointAt) {
    TestLight light(1);
    PassThroughAllocator allocator;
    int deaths = 0;
    {
        Photons store;
        for (int path = 0; path < 3; ++path) {
            // The sample comes from the allocator, so the store is given that same allocator along
            // with it. The allocator is declared outside the block and so outlives the store.
            auto* source = new (allocator) CountedLightSample(light, deaths);
            store.AdoptLightSample(source, allocator);
            store.Append(std::make_unique<Photon>(Point(), Normal(0, 0, 1), Colour(1, 1, 1, 1),
                                                  *source));
        }
        store.Clear();
        EXPECT_TRUE(store.empty());
        // Clear frees the adopted samples at once and leaves the store usable; the fourth sample
        // is left for the store's destructor.
        EXPECT_EQ(deaths, 3);
        auto* source = new (allocator) CountedLightSample(light, deaths);
        store.AdoptLightSample(source, allocator);
        store.Append(
            std::make_unique<Photon>(Point(), Normal(0, 0, 1), Colour(1, 1, 1, 1), *source));
    }
    EXPECT_EQ(deaths, 4);
}

} // namespace
