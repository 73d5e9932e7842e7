/*
 * Turns scene, timer and render calls into command objects and hands them to Accept, the one path
 * by which they leave. Fields that are not constructor arguments are filled before Accept, because
 * the command is handed over there. Flush does nothing at this level.
 */
#include "interface/VorelInterface.h"

#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"

namespace Vorel {

VorelInterface::~VorelInterface() = default;

void VorelInterface::Flush() {}

// VorelServer::ReadAndExecuteCommands recognises this command by its type, posts the pending
// changes and returns true, so that call reads nothing sent after it.
void VorelInterface::End() {
    Accept(std::make_shared<Interface::EndOfData>());
}

void VorelInterface::CancelRender() {
    Accept(std::make_shared<Interface::CancelRender>());
}

void VorelInterface::StartFinalImageTimer(const std::string& label) {
    auto command = std::make_shared<Interface::StartFinalImageTimer>();
    command->label = label;
    Accept(std::move(command));
}

void VorelInterface::StartFirstImageTimer(const std::string& label) {
    auto command = std::make_shared<Interface::StartFirstImageTimer>();
    command->label = label;
    Accept(std::move(command));
}

void VorelInterface::SaveCurrentImageAs(const std::wstring& path) {
    auto command = std::make_shared<Interface::SaveImageAs>();
    command->path = path;
    // The signature takes only a path, so the other fields are fixed here; a caller that needs
    // different values has to build the command itself.
    command->element = 0;
    command->exitAfterSave = false;
    command->continueRendering = false;
    Accept(std::move(command));
}

void VorelInterface::UpdateProgress(std::uint32_t progress) {
    auto command = std::make_shared<Interface::UpdateProgress>();
    command->progress = progress;
    Accept(std::move(command));
}

void VorelInterface::DeleteNode(std::uint32_t nodeId) {
    auto command = std::make_shared<Interface::DeleteNode>();
    command->nodeId = nodeId;
    Accept(std::move(command));
}

void VorelInterface::SetActiveCamera(std::uint32_t cameraId) {
    Accept(std::make_shared<Interface::SetActiveCamera>(cameraId));
}

void VorelInterface::SetName(std::uint32_t nodeId, const std::string& name) {
    Accept(std::make_shared<Interface::SetName>(nodeId, name));
}

// The parent comes first, here and in the command. Both ids have the same type, so the compiler
// accepts swapped arguments.
void VorelInterface::SetParent(std::uint32_t parentId, std::uint32_t childId) {
    Accept(std::make_shared<Interface::SetParent>(parentId, childId));
}

void VorelInterface::ClearScene() {
    Accept(std::make_shared<Interface::ClearScene>());
}

void VorelInterface::SetTransform(std::uint32_t nodeId, const Matrix& transform) {
    Accept(std::make_shared<Interface::SetTransform>(nodeId, transform));
}

} // namespace Vorel
