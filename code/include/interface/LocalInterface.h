#pragma once

#include "interface/VorelInterface.h"

#include <memory>

namespace Vorel {

class LocalInterfaceClient;
class SceneChangeQueue;

// The renderer's sink: collects received objects into a batch and hands each batch whole to its
// client. A batch never posted is freed with the sink, unapplied.
class LocalInterface : public VorelInterface {
public:
    // The client may be null; then the batch is never posted and keeps growing.
    explicit LocalInterface(LocalInterfaceClient* client);
    ~LocalInterface() override;
    LocalInterface(const LocalInterface&) = delete;
    LocalInterface& operator=(const LocalInterface&) = delete;

    // Never blocks and never reads the object's fields.
    void Accept(std::shared_ptr<Interface::Subclassable> object) override;
    // Does not wait for the batch to be applied.
    void PostChanges() override;

private:
    LocalInterfaceClient* client_;
    std::unique_ptr<SceneChangeQueue> changes_;
};

} // namespace Vorel
