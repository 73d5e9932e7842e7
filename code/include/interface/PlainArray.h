#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vorel {

// std::allocator, except that growing a container of trivially copyable elements leaves the new
// elements unset instead of zeroing them. The protocol reader grows a mesh's arrays and then fills
// them from the stream: zeroing first would touch every page twice (ProtocolBench).
template <class T> class UnsetOnGrowthAllocator : public std::allocator<T> {
public:
    template <class U> struct rebind {
        using other = UnsetOnGrowthAllocator<U>;
    };

    UnsetOnGrowthAllocator() = default;
    template <class U> UnsetOnGrowthAllocator(const UnsetOnGrowthAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!std::is_trivially_copyable_v<U>)
            ::new (static_cast<void*>(p)) U();
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const UnsetOnGrowthAllocator<T>&, const UnsetOnGrowthAllocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const UnsetOnGrowthAllocator<T>&, const UnsetOnGrowthAllocator<U>&) noexcept {
    return false;
}

// The large arrays of protocol objects (a mesh's points, normals and faces). Unlike a plain
// std::vector, resize() and the count constructor leave new elements unset: give every element
// its value (assign, push_back, or the element-wise fill that follows a resize).
template <class T> using PlainArray = std::vector<T, UnsetOnGrowthAllocator<T>>;

} // namespace Vorel
