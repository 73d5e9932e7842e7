#pragma once

#include "interface/Subclassable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vorel {

class Matrix;

// Where received protocol objects go: the renderer queues them for its render thread, the
// plug-in sends them to the renderer.
class VorelInterface {
public:
    virtual ~VorelInterface();
    // Takes the object over; the sink may keep the pointer.
    virtual void Accept(std::shared_ptr<Interface::Subclassable> object) = 0;
    // Passes on everything accepted since the last call.
    virtual void PostChanges() = 0;
    virtual void Flush();

    // The plug-in's one-call senders: each builds one command from its arguments (strings and
    // the matrix copied) and hands it to Accept. None flushes; Accept's exceptions pass on.
    void End();
    void CancelRender();
    void StartFinalImageTimer(const std::string& label);
    void StartFirstImageTimer(const std::string& label);
    // Render element 0, neither exit-after-saving nor continue.
    void SaveCurrentImageAs(const std::wstring& path);
    void UpdateProgress(std::uint32_t progress);
    void DeleteNode(std::uint32_t nodeId);
    void SetActiveCamera(std::uint32_t cameraId);
    void SetName(std::uint32_t nodeId, const std::string& name);
    // Parent first; parent 0 is the scene root.
    void SetParent(std::uint32_t parentId, std::uint32_t childId);
    void ClearScene();
    void SetTransform(std::uint32_t nodeId, const Matrix& transform);
};

} // namespace Vorel
