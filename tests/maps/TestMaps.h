#pragma once

#include "interface/Map.h"
#include "maps/ColourMap2D.h"
#include "maps/MapHolder.h"
#include "maps/SimpleShadingContext.h"

#include <vector>

namespace KorvaneTest {

// A protocol map of no kind in particular, for the coordinate block alone.
struct ProtocolMap : Vorel::Interface::Map {
    ProtocolMap() : Map(59) {}
};

// Grey at the level of the lookup's u, before any transform: its mono channel is u.
class MonoUMap final : public Vorel::ColourMap2D {
public:
    using ColourMap2D::ColourMap2D;
    Vorel::Colour operator()(const Vorel::ShadingContext& context) const override {
        const float u = GetUVWParameter(context).uvw.u;
        return Vorel::Colour(u, u, u, 1);
    }
};

// Answers every change of a slot with a set invalidation and remembers which slots changed.
template <std::size_t N = 2> class RecordingHolder : public Vorel::MapHolderImpl<N> {
public:
    explicit RecordingHolder(Vorel::SceneChangeInvalidationType answer_ = Vorel::FullRetrace)
        : answer(answer_) {}
    Vorel::SceneChangeInvalidation HandleMapChange(unsigned index) override {
        changedSlots.push_back(index);
        return answer;
    }
    Vorel::SceneChangeInvalidationType answer;
    std::vector<unsigned> changedSlots;
};

inline Vorel::UVWParameter Record(float u, float v, float w = 0, float width = 0) {
    Vorel::UVWParameter p;
    p.uvw = Vorel::Coord(u, v, w);
    p.widthU = p.widthV = p.widthW = width;
    return p;
}

} // namespace KorvaneTest
