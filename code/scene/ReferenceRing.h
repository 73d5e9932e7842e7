#pragma once

#include "scene/UpdateablePtr.h"

#include <cstddef>
#include <iterator>

namespace Vorel {

// Every reference to a node, in the order they joined, the node's own anchor left out: the walk
// that finds who holds a node (a map's slots, a material's containers, a node's children).
// The ring must not change while the walk runs.
template <class Base> class ReferenceRing {
public:
    using Member = detail::updateable_ptr_base<Base>;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const Member*;
        using difference_type = std::ptrdiff_t;
        using pointer = const Member* const*;
        using reference = const Member*;

        explicit Iterator(const Member* member) : member_(member) {}
        const Member* operator*() const { return member_; }
        Iterator& operator++() {
            member_ = member_->next_in_ring();
            return *this;
        }
        bool operator==(const Iterator& other) const { return member_ == other.member_; }
        bool operator!=(const Iterator& other) const { return member_ != other.member_; }

    private:
        const Member* member_;
    };

    template <class T>
    explicit ReferenceRing(const enable_updateable_from_this<T, Base>& node)
        : anchor_(node.updateable_anchor()) {}

    Iterator begin() const { return Iterator(anchor_.next_in_ring()); }
    Iterator end() const { return Iterator(&anchor_); }

private:
    const Member& anchor_;
};

} // namespace Vorel
