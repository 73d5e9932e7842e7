#include "app/MacLocalInterfaceClient.h"

#include "core/Globals.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"


namespace Vorel {

void MacLocalInterfaceClient::NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) {
    if (!changes)
        return;
    bool isEnd = false;
    while (changes->HasChanges())
        isEnd |= dynamic_cast<const Interface::EndOfData*>(changes->Pop().get()) != nullptr;
    if (isEnd)
        Globals::NotifyEndOfDataApplied();
}

} // namespace Vorel
