#pragma once

#include "interface/Materials.h"
#include "materials/MaterialContainer.h"
#include "scene/Material.h"

#include <vector>

namespace Vorel {

// Materials stacked as layers, composited from the first layer up, each with a blend mode and an
// amount in percent.
class CompositeMaterial : public Material, public MaterialContainer {
public:
    class Sample;

    struct Layer {
        SceneNodeRef<Material> material;
        Interface::Materials::BlendMode mode = Interface::Materials::BlendMode::MixOrKeep;
        float amount = 100;
    };

    CompositeMaterial(const Interface::Materials::Composite& composite, const SceneNodeMap& nodes);
    ~CompositeMaterial() override;

    // A layer whose mode or amount is missing takes the default layer's, with one log line.
    void Initialize(const Interface::Materials::Composite& composite, const SceneNodeMap& nodes);
    std::size_t GetNumLayers() const { return layers_.size(); }
    const Layer& GetLayer(std::size_t index) const { return layers_[index]; }

    WorldSpaceSample* OnIntersection(Context& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() override;

private:
    std::vector<Layer> layers_;
};

} // namespace Vorel
