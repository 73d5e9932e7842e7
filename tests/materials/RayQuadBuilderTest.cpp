/*
 * Checks that two ray builders hold rays back until four can be traced together, and that Flush
 * traces whatever is left. The fixture puts one plane into the global scene and counts the shading
 * calls on its material, so the hit count stands for the number of rays traced. What Add returns
 * tells whether that ray completed a packet. The scene is shared between tests, so SetUp fills it
 * and TearDown resets it.
 */
#include "materials/RayQuadBuilder.h"

#include "materials/CommonOriginsRayQuadBuilder.h"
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
#include <vector>

namespace {

using namespace Vorel;

// Counts the hits it shades; the rays' results are left to the allocator.
class CountingMaterial final : public Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context&) const override {
        ++hits;
        return nullptr;
    }
    // Mutable because OnIntersection is const.
    mutable int hits = 0;
};

// A plane z = -5 whose box every ray of the tests hits inside.
class RayQuadBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        material_ = new CountingMaterial();
        nodes_.emplace_back(material_);
        auto* plane = new Plane(300, Normal(0, 0, 1), -5, Point(-10, -10, -5), Point(10, 10, -5));
        plane->SetMaterial(material_);
        nodes_.emplace_back(plane);
        // The plane joins the graph before the commit, and the acceleration structures are built
        // last, over the committed scene.
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
        context.OverrideSampleAllocator(allocator_);
    }
    // Runs before the members are destroyed, so nodes_ still holds the plane and its material
    // during the reset.
    void TearDown() override { Globals::GetScene()->Reset(); }

    static PrimaryEyeRay Ray(float dx, float dy) {
        // With z = -1 the ray meets the plane at distance factor 5, in (5dx, 5dy, -5), so dx and
        // dy must stay within -2 to 2 to hit the box.
        return PrimaryEyeRay(Point(0, 0, 0), Vector(dx, dy, -1), nullptr);
    }
    int Traced() const { return material_->hits; }

    Context context;

private:
    PassThroughAllocator allocator_;
    CountingMaterial* material_ = nullptr;
    std::vector<SceneNodeRef<SceneNode>> nodes_;
};

TEST_F(RayQuadBuilderTest, CommonOriginsTracesEveryFourthAndFlushesTheRestAlone) {
    CommonOriginsRayQuadBuilder<PrimaryEyeRay> builder(context);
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
    // Positive x values sit at indices 0, 2, 4 and 6, so ray 6 completes their packet while the
    // three negatives wait for Flush.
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
    // Two negative zeros and two negative values fill one bucket. Since -0.0f < 0 is false, a
    // plain comparison would split them two and two, and this Add would return false.
    EXPECT_TRUE(builder.Add(Ray(-0.2f, 0.1f)));
    EXPECT_EQ(Traced(), 11);
}

} // namespace
