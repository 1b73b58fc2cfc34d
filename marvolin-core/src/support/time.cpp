/*
 * Converts between system_clock times and RFC 3339 text, and derives UTC and local calendar dates.
 * Parsing reads the date and clock at fixed positions, then carries one position through the
 * optional fraction to the offset, which must end the text; a step that fails makes the whole
 * result none. Whole seconds and the fraction are kept apart, so a parsed time may lie outside the
 * range of system_clock until time_point checks it.
 */
#include "support/time.hpp"

#include <fmt/format.h>

namespace marvolin {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Reads exactly COUNT ASCII digits at POS; none when any of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // This bounds check lets callers probe fixed positions in a text of any length: a short text
    // gives none instead of a read past the end.
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t pos, char expected) {
    return pos < text.size() && text[pos] == expected;
}

bool char_at_either(std::string_view text, std::size_t pos, char upper, char lower) {
    return char_at(text, pos, upper) || char_at(text, pos, lower);
}

struct Clock {
    int hour, minute, second;
};

// "hh:mm:ss" at POS.
std::optional<Clock> read_clock(std::string_view text, std::size_t pos) {
    const auto h = digits(text, pos, 2);
    const auto m = digits(text, pos + 3, 2);
    const auto s = digits(text, pos + 6, 2);
    if (!h || !m || !s || !char_at(text, pos + 2, ':') || !char_at(text, pos + 5, ':')) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds. The parser adds it as a plain count, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (*h > 23 || *m > 59 || *s > 60) {
        return std::nullopt;
    }
    return Clock{*h, *m, *s};
}

// "." and one or more digits at POS, advancing POS; a missing fraction is zero.
std::optional<nanoseconds> read_fraction(std::string_view text, std::size_t& pos) {
    if (!char_at(text, pos, '.')) {
        return nanoseconds{0};
    }
    ++pos;
    const std::size_t start = pos;
    std::int64_t value = 0;
    int kept = 0;
    // Digits after the ninth are consumed but not kept, so a longer fraction is cut to
    // nanoseconds, not rounded, and POS still ends up on the offset.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (kept < 9) {
            value = value * 10 + (text[pos] - '0');
            ++kept;
        }
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    // Scales the kept digits to nanoseconds: ".25" leaves value 25 with two kept, and seven more
    // steps make it 250000000.
    for (; kept < 9; ++kept) {
        value *= 10;
    }
    return nanoseconds{value};
}

// "Z" or "+hh:mm" or "-hh:mm" filling the rest of the text: how far local time is ahead of UTC.
std::optional<minutes> read_offset(std::string_view text, std::size_t pos) {
    if (char_at_either(text, pos, 'Z', 'z')) {
        return pos + 1 == text.size() ? std::optional<minutes>{minutes{0}} : std::nullopt;
    }
    if (!char_at(text, pos, '+') && !char_at(text, pos, '-')) {
        return std::nullopt;
    }
    const auto h = digits(text, pos + 1, 2);
    const auto m = digits(text, pos + 4, 2);
    // The length test rejects anything after the offset, so "+01:00x" gives none.
    if (!h || !m || !char_at(text, pos + 3, ':') || pos + 6 != text.size() || *h > 23 || *m > 59) {
        return std::nullopt;
    }
    const minutes offset = hours{*h} + minutes{*m};
    return text[pos] == '-' ? -offset : offset;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> Rfc3339Time::time_point() const {
    using std::chrono::system_clock;
    const auto lowest = std::chrono::ceil<seconds>(system_clock::time_point::min());
    // One second is held back at the top so that adding a fraction of less than a second cannot
    // overflow the clock's range. The bounds are compared in whole seconds, before the conversion
    // to the clock's finer unit could overflow.
    const auto highest = std::chrono::floor<seconds>(system_clock::time_point::max()) - seconds{1};
    if (utc_seconds < lowest || utc_seconds > highest) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<system_clock::duration>(utc_seconds) +
           std::chrono::duration_cast<system_clock::duration>(fraction);
}

// FRACTION must be at least zero and below one second, since it is printed as nine digits after
// the point. Years outside 0 to 9999 give none because the format has exactly four year digits.
std::optional<std::string> format_rfc3339_utc(sys_seconds time, nanoseconds fraction) {
    const auto day = std::chrono::floor<days>(time);
    const std::chrono::year_month_day date{day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        return std::nullopt;
    }
    const std::chrono::hh_mm_ss clock{time - day};
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year,
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (fraction.count() != 0) {
        // Padding to nine digits keeps the leading zeros: 5000000 ns becomes "005000000", then
        // "005" once the trailing zeros go. The fraction is not zero here, so a digit to keep is
        // always found.
        std::string digits = fmt::format("{:09}", fraction.count());
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    text += 'Z';
    return text;
}

std::optional<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point time) {
    // Rounding down rather than towards zero keeps the fraction non-negative before 1970: a time
    // of -0.25 s splits into second -1 and 750000000 ns.
    const auto whole = std::chrono::floor<seconds>(time);
    return format_rfc3339_utc(whole, std::chrono::duration_cast<nanoseconds>(time - whole));
}

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || !char_at(text, 4, '-') || !char_at(text, 7, '-') ||
        !char_at_either(text, 10, 'T', 't')) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // digits only checks the characters; this rejects dates that do not exist, such as month 13 or
    // 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    const auto clock = read_clock(text, 11);
    if (!clock) {
        return std::nullopt;
    }
    // The date takes 10 characters, the separator one and the clock 8, so the fraction or offset
    // starts at 19.
    std::size_t pos = 19;
    const auto fraction = read_fraction(text, pos);
    if (!fraction) {
        return std::nullopt;
    }
    const auto offset = read_offset(text, pos);
    if (!offset) {
        return std::nullopt;
    }
    const sys_seconds local = std::chrono::sys_days{date} + hours{clock->hour} +
                              minutes{clock->minute} + seconds{clock->second};
    // The offset is how far local time is ahead, so it is subtracted. The date stays as written:
    // 2024-01-01T00:30:00+01:00 keeps 2024-01-01, while its UTC seconds fall on 2023-12-31 at
    // 23:30.
    return Rfc3339Time{date, local - *offset, *fraction};
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto count = std::chrono::floor<seconds>(time.time_since_epoch()).count();
    // Times before 1970 become 0, as a negative count would turn into a huge unsigned number.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::chrono::seconds> local_utc_offset(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // Picks up a change of the system's time zone since the last call.
    ::tzset();
    if (::localtime_r(&t, &local) == nullptr) {
        return std::nullopt;
    }
    // The offset is the one in force at AT, daylight saving included, and is positive east of UTC.
    return std::chrono::seconds(local.tm_gmtoff);
}

std::chrono::year_month_day utc_date(std::chrono::system_clock::time_point time) {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(time));
}

std::chrono::year_month_day local_date(std::chrono::system_clock::time_point now) {
    // Shifting the time by the offset lets the UTC calendar give the local day: 23:30 UTC at +1
    // hour falls on the next date. When the offset cannot be read, the result is the UTC date.
    return utc_date(now + local_utc_offset(now).value_or(std::chrono::seconds{0}));
}

}  // namespace marvolin
