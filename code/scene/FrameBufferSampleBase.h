#pragma once

#include "scene/ShaderSample.h"

namespace Vorel {

class SampleAllocator;

// What tracing needs of the root of an eye ray's tree: the allocator its samples come from. The
// frame buffer's samples, which sit above the scene, derive from it.
class FrameBufferSampleBase : public Shader::Sample {
public:
    // Null once the sample has collapsed and let its tree go.
    virtual SampleAllocator* GetAllocator() = 0;
};

} // namespace Vorel
