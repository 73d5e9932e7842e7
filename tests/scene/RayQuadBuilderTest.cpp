/*
 * Checks how two builders gather eye rays and trace them in packets of four, and what becomes of
 * rays that are still waiting. Add copies a ray in and returns true when that ray completes a
 * packet, which is then traced at once; Flush traces the rest. The tests watch this from both
 * ends: the material counts the hits shaded, and CountedRay counts the ray objects alive.
 * RayQuadBuilder fills a separate bucket for each direction octant, so the signs of the test
 * directions decide when a packet is full.
 */
#include "scene/RayQuadBuilder.h"

#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using namespace Vorel;

// Counts the hits it shades; the rays' results are left to the allocator.
class CountingMaterial final : public Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
    // Counts before it may throw, so a hit that throws is counted too. The null result means that
    // no sample is made.
    WorldSpaceSample* OnIntersection(Context&) const override {
        ++hits;
        if (throws)
            throw std::runtime_error("hit");
        return nullptr;
    }
    mutable int hits = 0;
    bool throws = false;
};

// An eye ray that counts its living copies and the copies made.
class CountedRay final : public PrimaryEyeRay {
public:
    explicit CountedRay(const PrimaryEyeRay& ray) : PrimaryEyeRay(ray) { ++living; }
    // The copy constructor and destructor declared here leave the class without a move
    // constructor, so moving a ray also lands here and counts as a copy. Making one from a
    // PrimaryEyeRay raises living alone.
    CountedRay(const CountedRay& other) : PrimaryEyeRay(other) {
        ++living;
        ++copies;
    }
    ~CountedRay() override { --living; }
    static int living;
    static int copies;
};
int CountedRay::living = 0;
int CountedRay::copies = 0;

// A plane z = -5 whose box every ray of the tests hits inside.
class RayQuadBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        material_ = new CountingMaterial();
        nodes_.emplace_back(material_);
        auto* plane = new Plane(300, Normal(0, 0, 1), -5, Point(-10, -10, -5), Point(10, 10, -5));
        plane->SetMaterial(material_);
        nodes_.emplace_back(plane);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
        context.OverrideSampleAllocator(allocator_);
    }
    void TearDown() override { Globals::GetScene()->Reset(); }

    // Starts at the origin and meets the plane at (5 dx, 5 dy, -5). The largest slope used, 0.75,
    // lands at 3.75, well within the box that ends at 10.
    static PrimaryEyeRay Ray(float dx, float dy) {
        return PrimaryEyeRay(Point(0, 0, 0), Vector(dx, dy, -1), nullptr);
    }
    int Traced() const { return material_->hits; }
    void ThrowOnHits() { material_->throws = true; }

    Context context;

private:
    PassThroughAllocator allocator_;
    CountingMaterial* material_ = nullptr;
    std::vector<SceneNodeRef<SceneNode>> nodes_;
};

TEST_F(RayQuadBuilderTest, CommonOriginsTracesEveryFourthAndFlushesTheRestAlone) {
    CommonOriginsRayQuadBuilder<PrimaryEyeRay> builder(context);
    // The fourth ray completes the packet and brings the count from 0 to 4 in one step; the fifth
    // waits until Flush makes it 5.
    const bool expected[] = {false, false, false, true, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(builder.Add(Ray(0.1f * i, -0.1f * i)), expected[i]) << "ray " << i;
        EXPECT_EQ(Traced(), i < 3 ? 0 : 4) << "ray " << i;
    }
    EXPECT_EQ(builder.Queued(), 1);
    builder.Flush();
    EXPECT_EQ(Traced(), 5);
    EXPECT_EQ(builder.Queued(), 0);
}

TEST_F(RayQuadBuilderTest, OctantBucketsFillApartAndNegativeZeroCountsAsNegative) {
    RayQuadBuilder<PrimaryEyeRay> builder(context);
    // Alternating octants: only the fourth ray of the first octant completes a packet.
    const float xs[] = {0.5f, -0.5f, 0.25f, -0.25f, 0.75f, -0.75f, 0.1f};
    // Rays 0, 2, 4 and 6 have positive x and fill one bucket, which is full at i == 6. The three
    // negative ones wait for the flush.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(builder.Add(Ray(xs[i], 0.2f)), i == 6) << "ray " << i;
    EXPECT_EQ(Traced(), 4);
    EXPECT_EQ(builder.Queued(), 3);
    builder.Flush();
    EXPECT_EQ(Traced(), 7);

    // -0 goes with the negatives.
    EXPECT_FALSE(builder.Add(Ray(-0.0f, 0.3f)));
    EXPECT_FALSE(builder.Add(Ray(-0.5f, 0.3f)));
    EXPECT_FALSE(builder.Add(Ray(std::copysign(0.0f, -1.0f), 0.6f)));
    // Returns true only if both rays with -0 share a bucket with -0.5 and -0.2. Sorted by a plain
    // x < 0 test, they would have gone elsewhere and no packet would be full.
    EXPECT_TRUE(builder.Add(Ray(-0.2f, 0.1f)));
    EXPECT_EQ(Traced(), 11);
}

// A trace that throws leaves its rays waiting; the builder's end destroys each ray it holds once,
// whether a packet or a flush threw, and traces nothing more.
TEST_F(RayQuadBuilderTest, RaysLeftByAThrowingTraceAreDestroyedOnce) {
    {
        RayQuadBuilder<CountedRay> builder(context);
        for (int i = 0; i < 6; ++i)
            builder.Add(CountedRay(Ray(0.1f * i, 0.2f)));
        EXPECT_EQ(CountedRay::living, 2) << "a packet's rays go once it is traced";
        builder.Flush();
        EXPECT_EQ(CountedRay::living, 0) << "and a flush's once they are";
    }
    EXPECT_EQ(Traced(), 6);
    ThrowOnHits();
    for (const bool packet : {true, false}) {
        SCOPED_TRACE(packet ? "a packet threw" : "a flush threw");
        {
            RayQuadBuilder<CountedRay> builder(context);
            for (int i = 0; i < 3; ++i) {
                builder.Add(CountedRay(Ray(0.1f * i, 0.2f)));
                // At i = 0 this x is -0, which counts as negative, so both buckets end up with
                // three rays. Were it taken as positive, the other bucket would get its fourth ray
                // inside this loop and the throw would come too early.
                builder.Add(CountedRay(Ray(-0.1f * i, 0.2f)));
            }
            EXPECT_EQ(CountedRay::living, 6);
            if (packet)
                EXPECT_THROW(builder.Add(CountedRay(Ray(0.5f, 0.2f))), std::runtime_error);
            else
                EXPECT_THROW(builder.Flush(), std::runtime_error);
            // In the packet case the seventh ray was copied in before the trace threw, so it lives
            // on with the other six. The temporary passed to Add is already gone.
            EXPECT_EQ(CountedRay::living, packet ? 7 : 6) << "nothing dropped by the throw";
        }
        EXPECT_EQ(CountedRay::living, 0);
    }
    {
        // The material still throws, so a builder that traced its waiting ray on destruction would
        // let an exception out of a destructor and end the run.
        RayQuadBuilder<CountedRay> builder(context);
        builder.Add(CountedRay(Ray(0.1f, 0.2f)));
    }
    EXPECT_EQ(CountedRay::living, 0) << "a builder never flushed";
}

// The common-origin builder keeps the same discipline, and a ray it is handed to make is built
// in its room without a copy.
TEST_F(RayQuadBuilderTest, CommonOriginsDestroysEachRayOnceAndBuildsMadeRaysInPlace) {
    {
        CommonOriginsRayQuadBuilder<CountedRay> builder(context);
        // The counter is static and still holds the copies of earlier tests, so it must be zeroed
        // before it is checked.
        CountedRay::copies = 0;
        for (int i = 0; i < 6; ++i)
            builder.AddMade([i] { return CountedRay(Ray(0.1f * i, 0.2f)); });
        EXPECT_EQ(CountedRay::copies, 0);
        EXPECT_EQ(CountedRay::living, 2) << "a packet's rays go once it is traced";
        builder.Add(CountedRay(Ray(0.7f, 0.2f)));
        EXPECT_EQ(CountedRay::copies, 1) << "a ray handed over is copied in";
        builder.Flush();
        EXPECT_EQ(CountedRay::living, 0) << "and a flush's once they are";
    }
    EXPECT_EQ(Traced(), 7);
    ThrowOnHits();
    for (const bool packet : {true, false}) {
        SCOPED_TRACE(packet ? "a packet threw" : "a flush threw");
        {
            CommonOriginsRayQuadBuilder<CountedRay> builder(context);
            for (int i = 0; i < 3; ++i)
                builder.Add(CountedRay(Ray(0.1f * i, 0.2f)));
            EXPECT_EQ(CountedRay::living, 3);
            if (packet)
                EXPECT_THROW(builder.Add(CountedRay(Ray(0.5f, 0.2f))), std::runtime_error);
            else
                EXPECT_THROW(builder.Flush(), std::runtime_error);
            // Three rays were waiting, and a fourth was copied in when the packet case threw.
            EXPECT_EQ(CountedRay::living, packet ? 4 : 3) << "nothing dropped by the throw";
        }
        EXPECT_EQ(CountedRay::living, 0);
    }
    {
        CommonOriginsRayQuadBuilder<CountedRay> builder(context);
        builder.Add(CountedRay(Ray(0.1f, 0.2f)));
    }
    EXPECT_EQ(CountedRay::living, 0) << "a builder never flushed";
}

} // namespace
