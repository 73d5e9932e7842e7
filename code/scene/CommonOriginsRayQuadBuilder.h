#pragma once

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cstdint>
#include <new>

namespace Vorel {

// Gathers rays that leave one point (a pinhole camera's eye rays, the occlusion, reflection and
// refraction rays of one hit) and traces any four consecutive ones as one common-origin packet.
// The owner traces what is left with Flush; the builder never traces on destruction, and rays
// still waiting then (a trace threw, or the owner never flushed) are dropped untraced.
template <class RayKind> class CommonOriginsRayQuadBuilder {
public:
    explicit CommonOriginsRayQuadBuilder(Context& tracingContext) : context(&tracingContext) {}
    CommonOriginsRayQuadBuilder(const CommonOriginsRayQuadBuilder&) = delete;
    CommonOriginsRayQuadBuilder& operator=(const CommonOriginsRayQuadBuilder&) = delete;
    ~CommonOriginsRayQuadBuilder() { Drop(); }

    // True when the ray completed a packet, which has then been traced.
    bool Add(const RayKind& ray) {
        return AddMade([&ray]() -> const RayKind& { return ray; });
    }

    // Add for the ray make() returns, which is built straight in the builder's room: a shadow
    // ray is 184 bytes, and copying each one in read back fields just written one by one, a
    // stall per ray (CornellBench).
    template <class Make> bool AddMade(const Make& make) {
        ::new (static_cast<void*>(&slots_[count_])) RayKind(make());
        if (++count_ < 4)
            return false;
        RayQuad packet(&At(0), &At(1), &At(2), &At(3), true);
        context->Trace(packet);
        Drop();
        return true;
    }

    // Traces the rays still held one at a time.
    void Flush() {
        for (std::uint8_t i = 0; i < count_; ++i)
            context->Trace(At(i));
        Drop();
    }

    int Queued() const { return count_; }

    Context* context;

private:
    // Raw room rather than optionals, as in the octant builder. The first count_ slots hold rays,
    // and they are destroyed only once all are traced, so a trace that throws leaves each ray
    // to be destroyed once.
    struct alignas(RayKind) Slot {
        unsigned char bytes[sizeof(RayKind)];
    };

    RayKind& At(int i) { return *std::launder(reinterpret_cast<RayKind*>(&slots_[i])); }

    void Drop() {
        for (std::uint8_t i = 0; i < count_; ++i)
            At(i).~RayKind();
        count_ = 0;
    }

    Slot slots_[4];
    std::uint8_t count_ = 0;
};

} // namespace Vorel
