#pragma once

#include "scene/Shader.h"

#include <cstddef>

namespace Vorel {

class Context;
class SampleAllocator;

// Stand-in for the shading subsystem's node of the per-ray shading tree: what tracing calls.
// Samples live only in memory a context hands out, so plain new is hidden.
class Shader::Sample {
public:
    virtual ~Sample() = default;
    virtual void GenerateChildRays(Context&) {}
    virtual bool IsLightSample() const { return false; }
    // Destroys the sample and gives its memory to allocator.
    virtual void Delete(SampleAllocator& allocator);
    // Gives the memory back where the context takes it from, as when it was allocated.
    void Delete(Context& context);

    static void* operator new(std::size_t size, Context& context);
    // Only called when a constructor throws.
    static void operator delete(void* memory, Context& context);
    // The deleting destructor needs one; samples are never deleted with delete, only Delete.
    static void operator delete(void*) {}
};

// Stand-in: the shading sample of a point in world space, what rays produce.
class WorldSpaceSample : public Shader::Sample {
public:
    // Photon rays hand their photon to the sample of the surface they hit.
    virtual void AddPhoton(Context&) {}
};

} // namespace Vorel
