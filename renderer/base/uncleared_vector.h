// A vector whose new elements of plain types are left uncleared: for the
// large buffers a file's rows are converted into, which are filled whole
// right after they grow. Clearing them first would be one pass over every
// page on one thread, where the filling touches them on every core.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantorelle {

template <class T> struct UnclearedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U> struct rebind { using other = UnclearedAllocator<U>; };
    UnclearedAllocator() = default;
    template <class U> UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;  // default-initialised: no value for plain types
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T> using UnclearedVector = std::vector<T, UnclearedAllocator<T>>;

}  // namespace vantorelle
