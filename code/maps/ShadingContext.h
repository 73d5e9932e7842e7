#pragma once

#include "core/Vector.h"

namespace Vorel {

// The texture coordinate of one lookup and its footprint in texture units, for filtering.
struct UVWParameter {
    Coord uvw;
    float widthU = 0;
    float widthV = 0;
    float widthW = 0;
    // The footprint is degenerate: no filtering applies.
    bool zeroFootprint = false;
};

// What a map asks for its coordinates; maps never see rays or surfaces. Contexts are short-lived
// values on the caller's stack, one per lookup, never shared between threads. Channels name the
// mesh's UV sets; an environment context reads the channel as a mapping type.
class ShadingContext {
public:
    virtual UVWParameter GetUVWParameter(int channel) const = 0;
    virtual UVWParameter GetObjectSpaceUVWParameter() const = 0;
    virtual UVWParameter GetWorldSpaceUVWParameter() const = 0;
    virtual UVWParameter GetProjectiveUVWParameter(int channel) const = 0;
    virtual bool IsEnvironment() const = 0;
    virtual bool IsRearProjectedUVW(int channel) const = 0;
    virtual Point GetObjectSpacePosition() const = 0;
    virtual Point GetWorldSpacePosition() const = 0;

protected:
    ~ShadingContext() = default;
};

} // namespace Vorel
