#pragma once

// Storage for the million entries of a tree built on the worker team. A std::vector constructs,
// and so first touches, every entry on one thread: for the virtual-lights tree that was the part
// of its build that more workers could not share (GIBench, BuildHierarchy). Here the pages are
// mapped on the team first, entries are constructed in place by the caller on any thread, and
// count once Grow says so.

#include "core/HugePages.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Vorel {

template <class T> class TeamArray {
public:
    TeamArray() = default;
    TeamArray(const TeamArray&) = delete;
    TeamArray& operator=(const TeamArray&) = delete;
    TeamArray(TeamArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    TeamArray& operator=(TeamArray&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~TeamArray() { Release(); }

    // Drops every entry, then takes mapped room for capacity entries, none constructed.
    void Allocate(std::size_t capacity) {
        AllocateUnmapped(capacity);
        PopulateFreshPages(data_, capacity_ * sizeof(T));
    }
    // The same, leaving the pages to the first writes or to one loop that maps the storage of
    // several arrays (MapPagesByWritingOnTeam): each mapping of a fresh array on the team is a
    // loop of its own, and a build of many arrays waited for the team at each.
    void AllocateUnmapped(std::size_t capacity) {
        Release();
        if (capacity == 0)
            return;
        const std::size_t bytes = capacity * sizeof(T);
        data_ = static_cast<T*>(IsMapped(bytes) ? AllocateHugePageStorage(bytes)
                                                : ::operator new(bytes, std::align_val_t(alignof(T))));
        capacity_ = capacity;
    }
    MemorySpan Storage() const { return {data_, capacity_ * sizeof(T)}; }
    // Where entry i is to be constructed (i below the capacity).
    T* Place(std::size_t i) {
        assert(i < capacity_);
        return data_ + i;
    }
    // Entries [size(), count) have been constructed.
    void Grow(std::size_t count) {
        assert(count >= size_ && count <= capacity_);
        size_ = count;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

private:
    // From 1 MiB on, storage is mapped on its own at a huge page (HugePages.h), aligned beyond
    // any entry's need; smaller storage comes from the heap with the entry's alignment.
    static bool IsMapped(std::size_t bytes) { return bytes >= (std::size_t(1) << 20); }

    // Entries are destroyed on the calling thread: a tree may outlive the worker team at exit.
    void Release() noexcept {
        if (!data_)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (std::size_t i = 0; i < size_; ++i)
                data_[i].~T();
        const std::size_t bytes = capacity_ * sizeof(T);
        if (IsMapped(bytes))
            FreeHugePageStorage(data_, bytes);
        else
            ::operator delete(data_, std::align_val_t(alignof(T)));
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace Vorel
