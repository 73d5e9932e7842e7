#include "scene/ShaderSample.h"

#include "scene/Context.h"
#include "scene/SampleAllocator.h"

namespace Vorel {

void Shader::Sample::Delete(SampleAllocator& allocator) {
    void* memory = dynamic_cast<void*>(this);
    this->~Sample();
    allocator.Delete(memory);
}

void Shader::Sample::Delete(Context& context) {
    void* memory = dynamic_cast<void*>(this);
    this->~Sample();
    context.DeallocateSampleMemory(memory);
}

void* Shader::Sample::operator new(std::size_t size, Context& context) {
    return context.AllocateSampleMemory(size);
}

void Shader::Sample::operator delete(void* memory, Context& context) {
    context.DeallocateSampleMemory(memory);
}

} // namespace Vorel
