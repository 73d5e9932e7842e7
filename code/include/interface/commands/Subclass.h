#pragma once

#include "interface/Subclassable.h"

namespace Vorel::Interface {

// Every command T derives from Subclass<T>, which stamps the object with T's code.
template <class T> class Subclass : public Subclassable {
protected:
    Subclass() : Subclassable(Subclassable::get_subclass_code<T>()) {}
};

// Every item T derives from AddressableSubclass<T>: T's code plus the item id.
template <class T> class AddressableSubclass : public Subclass<T>, public Addressable {
protected:
    AddressableSubclass() = default;
    explicit AddressableSubclass(const Addressable& address) : Addressable(address) {}
};

} // namespace Vorel::Interface
