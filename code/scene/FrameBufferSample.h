#pragma once

namespace Vorel {

class SampleAllocator;

// Stand-in for the frame buffer's sample: the allocator a path's samples come from.
class FrameBufferSample {
public:
    explicit FrameBufferSample(SampleAllocator* allocator) : allocator_(allocator) {}
    SampleAllocator* GetAllocator() const { return allocator_; }

private:
    SampleAllocator* allocator_;
};

} // namespace Vorel
