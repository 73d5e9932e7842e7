#pragma once

#include "maps/ShadingContext.h"

namespace Vorel {

// One ready coordinate record for every channel: bump offsets, light projectors, sky lookups and
// map sampling grids.
class SimpleShadingContext final : public ShadingContext {
public:
    explicit SimpleShadingContext(const UVWParameter& record_) : record(record_) {}

    UVWParameter GetUVWParameter(int) const override { return record; }
    UVWParameter GetObjectSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetWorldSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetProjectiveUVWParameter(int) const override { return UVWParameter(); }
    bool IsEnvironment() const override { return false; }
    bool IsRearProjectedUVW(int) const override { return false; }
    Point GetObjectSpacePosition() const override { return Point(); }
    Point GetWorldSpacePosition() const override { return Point(); }

    UVWParameter record;
};

} // namespace Vorel
