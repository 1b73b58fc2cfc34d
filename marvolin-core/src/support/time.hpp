// Time texts of the state files: RFC 3339 in UTC for writing, any RFC 3339 offset for reading,
// and whole Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolin {

// An RFC 3339 date-time as read: the calendar date as written, in the text's own offset, and
// the instant it denotes. The instant is kept as whole seconds plus a fraction because the
// text can name years that the system clock cannot hold.
struct Rfc3339Time {
    std::chrono::year_month_day written_date;
    std::chrono::sys_seconds utc_seconds;
    std::chrono::nanoseconds fraction{0};  // 0 up to 999,999,999

    // The instant on the system clock; none when it lies outside the clock's range.
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> time_point() const;

    friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

// "2024-05-03T10:20:30Z", with a full stop and the fraction's digits (trailing zeros dropped)
// before the "Z" only when the time is not on a whole second. None when the year is outside 0
// to 9999.
std::optional<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point time);
std::optional<std::string> format_rfc3339_utc(std::chrono::sys_seconds seconds,
                                              std::chrono::nanoseconds fraction);

// Strict RFC 3339 date-time: "T" and "Z" also in lower case; an offset of "Z" or +hh:mm or
// -hh:mm; a fraction of any length, digits beyond nanoseconds dropped. Dates are checked
// against the calendar. A leap second (:60) counts as the first second of the next minute.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// Whole seconds since 1970-01-01 00:00:00 UTC, fractions dropped; 0 for earlier times.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// The offset of the PC's time zone from UTC at the moment AT; none when the system cannot say.
std::optional<std::chrono::seconds> local_utc_offset(std::chrono::system_clock::time_point at);

// The UTC calendar date of a time point.
std::chrono::year_month_day utc_date(std::chrono::system_clock::time_point time);
// The calendar date of NOW in the PC's local time (its current UTC offset), else in UTC.
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point now);

}  // namespace marvolin
