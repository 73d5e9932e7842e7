/*
 * Checks how a SampleContext gets its starting values: fixed defaults on a null parent, and a mix
 * of copied, shifted and cleared fields when it is built on another context. The first two tests
 * construct contexts and read the fields back; the last scales the contribution factor through a
 * scoped object and looks at it during and after that scope. A child keeps its parent's address,
 * so each parent here is a local that outlives its child.
 */
#include "scene/SampleContext.h"

#include <gtest/gtest.h>

namespace {

using namespace Vorel;

// Only addresses are compared; nothing is read through these.
const Material* const MaterialA = reinterpret_cast<const Material*>(0x1000);
const Material* const MaterialB = reinterpret_cast<const Material*>(0x2000);
const MaterialSample* const SampleA = reinterpret_cast<const MaterialSample*>(0x3000);
ColourMap2D* const MapA = reinterpret_cast<ColourMap2D*>(0x4000);

TEST(SampleContext, ARootContextStartsFromDefaults) {
    const SampleContext root(nullptr);
    EXPECT_EQ(root.parent, nullptr);
    EXPECT_FALSE(root.worldPoint.has_value());
    EXPECT_EQ(root.material, nullptr);
    EXPECT_EQ(root.childMaterial, nullptr);
    EXPECT_EQ(root.materialSample, nullptr);
    EXPECT_FALSE(root.screenPosition.has_value());
    EXPECT_EQ(root.backgroundMap, nullptr);
    EXPECT_TRUE(root.computeWorldPoint);
    EXPECT_EQ(root.originTag, 0u);
    EXPECT_FLOAT_EQ(root.factors.importance, 1.0f);
    EXPECT_FLOAT_EQ(root.factors.contribution, 1.0f);
    EXPECT_EQ(root.GetParentMaterial(), nullptr);
    EXPECT_EQ(root.GetParentMaterialSample(), nullptr);
}

TEST(SampleContext, AChildTakesTheParentsChildMaterialAndCopiesTheRest) {
    SampleContext parent(nullptr);
    parent.material = MaterialA;
    parent.childMaterial = MaterialB;
    parent.materialSample = SampleA;
    parent.worldPoint = Point(1, 2, 3);
    parent.screenPosition = Point2(0.25f, 0.75f);
    parent.backgroundMap = MapA;
    parent.computeWorldPoint = false;
    parent.originTag = 6;
    parent.factors.importance = 0.5f;
    parent.factors.contribution = 0.25f;

    // Material B moves up from childMaterial to material, and A stays reachable only through the
    // parent link.
    const SampleContext child(&parent);
    EXPECT_EQ(child.parent, &parent);
    EXPECT_EQ(child.material, MaterialB) << "the parent's child material, not its material";
    EXPECT_EQ(child.childMaterial, nullptr);
    EXPECT_EQ(child.materialSample, SampleA);
    EXPECT_FALSE(child.worldPoint.has_value());
    ASSERT_TRUE(child.screenPosition.has_value());
    EXPECT_FLOAT_EQ(child.screenPosition->x, 0.25f);
    EXPECT_EQ(child.backgroundMap, MapA);
    EXPECT_FALSE(child.computeWorldPoint);
    EXPECT_EQ(child.originTag, 6u);
    EXPECT_FLOAT_EQ(child.factors.importance, 0.5f);
    EXPECT_FLOAT_EQ(child.factors.contribution, 0.25f);

    EXPECT_EQ(child.GetParentMaterial(), MaterialA);
    EXPECT_EQ(child.GetParentMaterialSample(), SampleA);
    // The child's own worldPoint is empty, so the 2 comes from the parent's Point(1, 2, 3).
    EXPECT_FLOAT_EQ(child.GetParentWorldPoint().y, 2.0f);
}

TEST(SampleContext, PushContributionFactorScalesForItsScope) {
    SampleContext context(nullptr);
    context.factors.contribution = 0.8f;
    {
        // The factor applies as long as this object lives, so it needs a name. A context built
        // meanwhile copies the scaled value, 0.8 * 0.5 = 0.4.
        ScopedFactor half = context.PushContributionFactor(0.5f);
        EXPECT_FLOAT_EQ(context.factors.contribution, 0.4f);
        EXPECT_FLOAT_EQ(SampleContext(&context).factors.contribution, 0.4f);
    }
    EXPECT_FLOAT_EQ(context.factors.contribution, 0.8f);
}

} // namespace
