#pragma once

// Updateable references. Every reference to a node sits in one circular, doubly linked ring whose
// anchor is a weak reference inside the node. Walking the ring lets a replacement node take over
// every reference to the old one, telling each holder through its owner callback; strong members
// own the node jointly, and the last strong member to go clears the weak ones and deletes it.
//
// The family is generic over Base, the common base of every target (the scene node). Operations
// are const and the links mutable because a walk started from any member changes all of them.

#include <cassert>
#include <typeinfo>

namespace Vorel {

namespace detail {

template <class Base> class update_callback {
public:
    // Called for each reference this owner holds, just before it moves from oldNode to newNode.
    virtual void pointer_changed(const Base* oldNode, Base* newNode) = 0;

protected:
    ~update_callback() = default;
};

template <class Base> class updateable_ptr_base {
public:
    updateable_ptr_base(const updateable_ptr_base&) = delete;
    updateable_ptr_base& operator=(const updateable_ptr_base&) = delete;
    virtual ~updateable_ptr_base() { leave_ring(); }

    virtual bool is_weak() const = 0;
    virtual bool check_update(const Base* node) const = 0;
    virtual void call_callback(Base* node) const = 0;
    virtual void internal_set_ptr(Base* node) const = 0;

    // Whether every member of the ring could hold node.
    bool can_update(const Base* node) const {
        const updateable_ptr_base* member = this;
        do {
            if (!member->check_update(node))
                return false;
            member = member->next_;
        } while (member != this);
        return true;
    }

    // Moves the whole ring to node; throws std::bad_cast before changing anything when a typed
    // member cannot hold it.
    void internal_update(Base* node) const {
        if (!can_update(node))
            throw std::bad_cast();
        internal_notify(node);
    }

    // The walk of internal_update without the type check; with node equal to the current target
    // it tells every holder that the node changed in place.
    void internal_notify(Base* node) const {
        const updateable_ptr_base* member = this;
        do {
            member->call_callback(node);
            member->internal_set_ptr(node);
            member = member->next_;
        } while (member != this);
    }

    // Inserts the whole ring of other right after this member. The two rings must be distinct.
    void splice_ring_after(const updateable_ptr_base& other) const {
        assert(!shares_ring_with(other));
        const updateable_ptr_base* after = next_;
        const updateable_ptr_base* otherLast = other.prev_;
        next_ = &other;
        other.prev_ = this;
        otherLast->next_ = after;
        after->prev_ = otherLast;
    }

    bool shares_ring_with(const updateable_ptr_base& other) const {
        const updateable_ptr_base* member = this;
        do {
            if (member == &other)
                return true;
            member = member->next_;
        } while (member != this);
        return false;
    }

    update_callback<Base>* owner() const { return owner_; }
    // For an owner whose references changed hands wholesale (swapped containers).
    void set_owner(update_callback<Base>* owner) { owner_ = owner; }
    const updateable_ptr_base* next_in_ring() const { return next_; }
    const updateable_ptr_base* previous_in_ring() const { return prev_; }

protected:
    explicit updateable_ptr_base(update_callback<Base>* owner) noexcept
        : prev_(this), next_(this), owner_(owner) {}

    // Joins so that a walk of the ring starting at x meets this member last.
    void join_before(const updateable_ptr_base& x) const {
        assert(prev_ == this && next_ == this);
        prev_ = x.prev_;
        next_ = &x;
        x.prev_->next_ = this;
        x.prev_ = this;
    }

    void leave_ring() const {
        prev_->next_ = next_;
        next_->prev_ = prev_;
        prev_ = this;
        next_ = this;
    }

    bool is_last_strong() const {
        for (const updateable_ptr_base* member = next_; member != this; member = member->next_)
            if (!member->is_weak())
                return false;
        return true;
    }

    // The others are emptied first so that nothing reaches the node while it is destroyed.
    void clear_other_members() const {
        for (const updateable_ptr_base* member = next_; member != this; member = member->next_)
            member->internal_set_ptr(nullptr);
    }

    void call_owner(const Base* current, Base* node) const {
        if (owner_)
            owner_->pointer_changed(current, node);
    }

    mutable const updateable_ptr_base* prev_;
    mutable const updateable_ptr_base* next_;
    update_callback<Base>* owner_;
};

} // namespace detail

template <class T, class Base> class weak_updateable_ptr;

// Strong reference: shares ownership of its target with the other strong members of the ring.
template <class T, class Base> class updateable_ptr : public detail::updateable_ptr_base<Base> {
    using RingMember = detail::updateable_ptr_base<Base>;

public:
    updateable_ptr() noexcept : RingMember(nullptr), target_(nullptr) {}

    updateable_ptr(T* node, detail::update_callback<Base>* owner = nullptr)
        : RingMember(owner), target_(node) {
        if (node)
            this->join_before(node->updateable_anchor_for(node));
    }

    updateable_ptr(const updateable_ptr& other) : RingMember(other.owner_), target_(other.target_) {
        this->join_before(other);
    }

    updateable_ptr& operator=(const updateable_ptr& other) {
        if (this == &other)
            return *this;
        // The old target dies only after we have joined other's ring: other may be a reference
        // inside the old target (a child link), destroyed with it.
        Base* dying = detach_for_reassignment();
        target_ = other.target_;
        this->owner_ = other.owner_;
        this->join_before(other);
        delete dying;
        return *this;
    }

    // The same as assigning a reference made from node with this owner, without the temporary.
    void reset(T* node, detail::update_callback<Base>* owner = nullptr) {
        Base* dying = detach_for_reassignment();
        target_ = node;
        this->owner_ = owner;
        if (node)
            this->join_before(node->updateable_anchor_for(node));
        delete dying;
    }

    ~updateable_ptr() override { release(); }

    T* get() const { return target_; }
    T* operator->() const { return target_; }
    T& operator*() const { return *target_; }
    explicit operator bool() const { return target_ != nullptr; }

    bool is_weak() const override { return false; }
    bool check_update(const Base* node) const override {
        return node == nullptr || dynamic_cast<const T*>(node) != nullptr;
    }
    void call_callback(Base* node) const override { this->call_owner(target_, node); }
    void internal_set_ptr(Base* node) const override {
        target_ = node ? dynamic_cast<T*>(node) : nullptr;
    }

private:
    Base* detach_for_reassignment() {
        Base* dying = nullptr;
        if (target_ && this->is_last_strong()) {
            this->clear_other_members();
            dying = target_;
        }
        this->leave_ring();
        return dying;
    }

    void release() {
        if (target_ && this->is_last_strong()) {
            this->clear_other_members();
            Base* old = target_;
            delete old;
            target_ = nullptr;
        }
    }

    mutable T* target_;
};

// Weak reference: follows its ring but never owns or deletes its target.
template <class T, class Base>
class weak_updateable_ptr : public detail::updateable_ptr_base<Base> {
    using RingMember = detail::updateable_ptr_base<Base>;

public:
    weak_updateable_ptr() noexcept : RingMember(nullptr), target_(nullptr) {}

    weak_updateable_ptr(T* node, detail::update_callback<Base>* owner = nullptr)
        : RingMember(owner), target_(node) {
        if (node)
            this->join_before(node->updateable_anchor_for(node));
    }

    template <class U>
    weak_updateable_ptr(const updateable_ptr<U, Base>& strong, detail::update_callback<Base>* owner)
        : RingMember(owner), target_(strong.get()) {
        this->join_before(strong);
    }

    weak_updateable_ptr(const weak_updateable_ptr& other)
        : RingMember(other.owner_), target_(other.target_) {
        this->join_before(other);
    }

    weak_updateable_ptr& operator=(const weak_updateable_ptr& other) {
        if (this == &other)
            return *this;
        this->leave_ring();
        target_ = other.target_;
        this->owner_ = other.owner_;
        this->join_before(other);
        return *this;
    }

    void reset(T* node, detail::update_callback<Base>* owner = nullptr) {
        this->leave_ring();
        target_ = node;
        this->owner_ = owner;
        if (node)
            this->join_before(node->updateable_anchor_for(node));
    }

    T* get() const { return target_; }
    T* operator->() const { return target_; }
    explicit operator bool() const { return target_ != nullptr; }

    bool is_weak() const override { return true; }
    bool check_update(const Base*) const override { return true; }
    void call_callback(Base* node) const override { this->call_owner(target_, node); }
    void internal_set_ptr(Base* node) const override { target_ = node; }

private:
    mutable T* target_;
};

// Base of every target: holds the anchor of the ring of all references to this node.
template <class T, class Base> class enable_updateable_from_this {
public:
    // The anchor, pointed at node first, so that a reference made from a plain pointer joins
    // the ring of every other reference to the node.
    const weak_updateable_ptr<Base, Base>& updateable_anchor_for(Base* node) const {
        self_.internal_set_ptr(node);
        return self_;
    }
    const weak_updateable_ptr<Base, Base>& updateable_anchor() const { return self_; }

protected:
    enable_updateable_from_this() = default;
    enable_updateable_from_this(const enable_updateable_from_this&) = delete;
    enable_updateable_from_this& operator=(const enable_updateable_from_this&) = delete;
    ~enable_updateable_from_this() = default;

private:
    weak_updateable_ptr<Base, Base> self_;
};

} // namespace Vorel
