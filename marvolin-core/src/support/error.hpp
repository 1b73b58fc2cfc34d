// Error values shared by every module of the core library.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace marvolin {

// What callers branch on; everything else about an I/O failure is only shown or logged.
enum class IoKind {
    not_found,
    already_exists,
    permission_denied,
    invalid_data,
    invalid_input,
    other,
};

// An I/O failure that keeps the platform's kind and message up to where a caller turns it
// into an API error, a core error or a log field.
struct IoError {
    IoKind kind = IoKind::other;
    std::string message;
    int os_code = 0;  // errno, or 0 when the error did not come from the platform

    // The one place an I/O error becomes text.
    [[nodiscard]] std::string text() const;

    static IoError from_errno(int err);
    static IoError from_error_code(const std::error_code& ec);
    static IoError invalid_data(std::string message);
    static IoError other(std::string message);

    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T, class E = IoError>
using Result = tl::expected<T, E>;

using tl::make_unexpected;

// `return fail(err);` reads better than spelling out the unexpected wrapper.
template <class E>
auto fail(E&& e) {
    return tl::make_unexpected(std::forward<E>(e));
}

}  // namespace marvolin
