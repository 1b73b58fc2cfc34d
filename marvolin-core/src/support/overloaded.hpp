// One visitor from several lambdas, for std::visit over the status and event variants.
#pragma once

namespace marvolin {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace marvolin
