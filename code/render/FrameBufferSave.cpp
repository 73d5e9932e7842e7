#include "render/FrameBuffer.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/SceneGlobals.h"

namespace Vorel {

// Any thread: the update lock keeps a render-thread update from writing the colours and the
// filter being read, and the lock order (update, colour manager, image) is the update's own.
bool FrameBuffer::SaveToImageFile(const std::wstring& path) {
    const std::lock_guard<std::mutex> update(updateLock);
    const CriticalSection::StLock colourLock(Globals::GetColourManagerCriticalSection());
    return writer_.Save(path, Globals::GetColourManager(colourLock),
                        diagFrameBufferSampleCount.load(), colours,
                        [this](Image& image) { GetImageForHDRImages(image); });
}

void FrameBuffer::SetImageMetadata(float gamma) {
    writer_.SetMetadata(gamma, diagFrameBufferSampleCount.load());
}

void FrameBuffer::GetImageForHDRImages(Image& image) {
    display_.FillUnclamped(image);
}

void FrameBuffer::ResetSaveCounters() {
    Globals::GetMeltHistory()->Reset();
    diagFrameBufferSampleCount = 0;
}

} // namespace Vorel
