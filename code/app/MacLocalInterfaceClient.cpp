/*
 * Lends each batch to the render thread by reference; the batch is destroyed when NewSceneChanges
 * returns, and a null one is ignored.
 */
#include "app/MacLocalInterfaceClient.h"

#include "interface/SceneChangeQueue.h"
#include "render/RenderThread.h"

#include <utility>

namespace Vorel {

MacLocalInterfaceClient::MacLocalInterfaceClient(std::shared_ptr<RenderThread> renderThread)
    : renderThread_(std::move(renderThread)) {}

void MacLocalInterfaceClient::NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) {
    if (changes && renderThread_)
        renderThread_->NewChanges(*changes);
}

} // namespace Vorel
