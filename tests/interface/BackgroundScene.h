#pragma once

// The protocol items of the smallest scene that renders: a camera looking into nothing, so that
// every pixel sees the background. Render-thread, application and benchmark runs send it.

#include "core/Colour.h"
#include "core/Vector.h"
#include "interface/ProtocolObjects.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KorvaneTest {

// At the origin looking down -z with +y up, its image plane planeWidth x planeHeight one unit
// in front.
inline Vorel::Interface::Camera CameraDownZ(std::uint32_t id, float planeWidth = 4,
                                            float planeHeight = 3) {
    Vorel::Interface::Camera camera;
    camera.id = id;
    camera.direction = Vorel::Vector(0, 0, -1);
    camera.up = Vorel::Vector(0, 1, 0);
    camera.focalLength = 1;
    camera.planeWidth = planeWidth;
    camera.planeHeight = planeHeight;
    camera.planeDistance = 1;
    return camera;
}

// The whole scene in the order a session sends it: cleared, sized, the trace options (and the
// automatic exposure off unless keepExposure), CameraDownZ under the root and active, the
// background colour and the commit.
inline std::vector<std::shared_ptr<Vorel::Interface::Subclassable>>
BackgroundScene(const Vorel::Colour& colour, unsigned width, unsigned height,
                const Vorel::Interface::TraceOptions& trace, std::uint32_t cameraId,
                bool keepExposure = false) {
    namespace I = Vorel::Interface;
    std::vector<std::shared_ptr<I::Subclassable>> items = {
        std::make_shared<I::ClearScene>(), std::make_shared<I::ImageOptions>(width, height, L""),
        std::make_shared<I::TraceOptions>(trace)};
    if (!keepExposure) {
        I::ExposureControl exposure;
        exposure.enabled = false;
        items.push_back(std::make_shared<I::ExposureControl>(exposure));
    }
    items.push_back(std::make_shared<I::Camera>(CameraDownZ(cameraId)));
    items.push_back(std::make_shared<I::SetParent>(0, cameraId));
    items.push_back(std::make_shared<I::SetActiveCamera>(cameraId));
    items.push_back(std::make_shared<I::GlobalBackgroundAttributes>(colour, 1, false, 0));
    items.push_back(std::make_shared<I::Commit>());
    return items;
}

} // namespace KorvaneTest
