/*
 * Covers RFC 3339 formatting and parsing, Unix seconds, and local dates and offsets. A parsed time
 * is held as UTC seconds plus a fraction, which spans years the system clock may not reach, so
 * conversion to a clock time point can yield nothing. The local tests set a zone through ScopedTz
 * before asking for offsets or dates.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_tz.hpp"

namespace marvolin {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
    // The cast fits the nanosecond sum to the clock's own unit, which may be coarser.
    return time_point_cast<system_clock::duration>(day + since_midnight);
}

TEST(Time, FormatsUtcWithAFractionOnlyWhenThereIsOne) {
    const sys_days day = 2026y / March / 1;
    const nanoseconds clock = 9h + 5min + 7s;
    // Trailing zeros are dropped, so 250 ms prints as .25, while 1 ns needs all nine digits.
    const std::pair<nanoseconds, std::string_view> cases[] = {
        {clock, "2026-03-01T09:05:07Z"},
        {clock + 250ms, "2026-03-01T09:05:07.25Z"},
        {clock + 123456700ns, "2026-03-01T09:05:07.1234567Z"},
        {clock + 1ns, "2026-03-01T09:05:07.000000001Z"},
        {clock + 999999999ns, "2026-03-01T09:05:07.999999999Z"},
    };
    for (const auto& [since_midnight, text] : cases) {
        EXPECT_EQ(format_rfc3339_utc(at(day, since_midnight)), text);
    }
    EXPECT_EQ(format_rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // Half a second before the epoch must round down to second -1 with fraction .5; rounding
    // toward zero would give the wrong second.
    EXPECT_EQ(format_rfc3339_utc(at(1969y / December / 31, 23h + 59min + 59s + 500ms)),
              "1969-12-31T23:59:59.5Z");
}

TEST(Time, FormatRefusesYearsBeyondFourDigits) {
    // This overload takes seconds and fraction apart, so it can reach years that a 64-bit
    // nanosecond clock cannot.
    EXPECT_EQ(format_rfc3339_utc(sys_days{0y / January / 1}, 0ns), "0000-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339_utc(sys_days{9999y / December / 31} + 86399s, 0ns),
              "9999-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339_utc(sys_days{10000y / January / 1}, 0ns), std::nullopt);
    EXPECT_EQ(format_rfc3339_utc(sys_days{year{-1} / December / 31}, 0ns), std::nullopt);
}

TEST(Time, ParseKeepsTheWrittenDateAndTheInstant) {
    struct Case {
        std::string_view text;
        year_month_day written;
        std::string_view utc;
    };
    // The written date ignores the offset, the instant applies it: 23:30 at -07:00 is 06:30 UTC on
    // the next day, yet the written date stays May 3. Digits past the ninth are cut, and leap
    // second 23:59:60 becomes the following midnight.
    const Case cases[] = {
        {"2024-05-03T10:20:30Z", 2024y / May / 3, "2024-05-03T10:20:30Z"},
        {"2024-05-03T23:30:00-07:00", 2024y / May / 3, "2024-05-04T06:30:00Z"},
        {"2024-05-03T01:00:00+02:00", 2024y / May / 3, "2024-05-02T23:00:00Z"},
        {"2024-05-03t10:20:30.5z", 2024y / May / 3, "2024-05-03T10:20:30.5Z"},
        {"2024-05-03T10:20:30-00:00", 2024y / May / 3, "2024-05-03T10:20:30Z"},
        {"2024-02-29T00:00:00.1234567891234Z", 2024y / February / 29,
         "2024-02-29T00:00:00.123456789Z"},
        {"2016-12-31T23:59:60Z", 2016y / December / 31, "2017-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00+23:59", 1y / January / 1, "0000-12-31T00:01:00Z"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->written_date, c.written) << c.text;
        // Formats from the parts, since time_point() may be empty for year 1.
        EXPECT_EQ(format_rfc3339_utc(parsed->utc_seconds, parsed->fraction), c.utc) << c.text;
    }
}

TEST(Time, ParseRefusesWhatIsNotAnRfc3339DateTime) {
    for (std::string_view bad : {
             "",
             "2024-05-03",
             "2024-05-03T10:20:30",         // no offset
             "2024-05-03 10:20:30Z",        // blank for the T
             "2024-05-03T10:20Z",           // no seconds
             "24-05-03T10:20:30Z",          // two-digit year
             "2024-5-03T10:20:30Z",         // one-digit month
             "2023-02-29T10:20:30Z",        // not a leap year
             "2024-04-31T10:20:30Z",        // April has 30 days
             "2024-13-01T10:20:30Z",        //
             "2024-05-03T24:00:00Z",        //
             "2024-05-03T10:60:00Z",        //
             "2024-05-03T10:20:61Z",        //
             "2024-05-03T10:20:30.Z",       // a full stop without digits
             "2024-05-03T10:20:30+0200",    // offset without colon
             "2024-05-03T10:20:30+02",      //
             "2024-05-03T10:20:30+24:00",   //
             "2024-05-03T10:20:30Z ",       // trailing text
             "2024-05-03T10:20:30+02:00Z",  //
             "+2024-05-03T10:20:30Z",       //
             "2024:05:03 10:20:30",         // the EXIF form is not RFC 3339
         }) {
        EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
    }
}

TEST(Time, FormattedTimesParseBackToTheSameInstant) {
    // The middle case has no fraction and the last is the epoch, so both printed forms make the
    // round trip.
    for (const auto t : {at(2026y / March / 1, 9h + 5min + 7s + 123456789ns),
                         at(2000y / February / 29, 0ns), system_clock::time_point{}}) {
        const auto parsed = parse_rfc3339(*format_rfc3339_utc(t));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->time_point(), t);
    }
}

TEST(Time, TimePointOnlyWithinTheClocksRange) {
    const auto far = parse_rfc3339("9999-12-31T23:59:59Z");
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->utc_seconds, sys_days{9999y / December / 31} + 86399s);
    // Compared in seconds: in the clock's own unit the year 9999 overflows a 64-bit count.
    if (floor<seconds>(system_clock::time_point::max()) < far->utc_seconds) {
        // A 64-bit nanosecond clock ends in 2262, so there the year 9999 has no time point. A
        // clock with a wider range skips this check.
        EXPECT_EQ(far->time_point(), std::nullopt);
    }
    const auto near = parse_rfc3339("2024-05-03T12:00:00.25+02:00");
    ASSERT_TRUE(near.has_value());
    // 12:00 at +02:00 is 10:00 UTC, and the quarter second is kept.
    EXPECT_EQ(near->time_point(), at(2024y / May / 3, 10h + 250ms));
}

TEST(Time, UnixSecondsDropTheFractionAndStopAtZero) {
    EXPECT_EQ(unix_seconds(system_clock::time_point{} + 1999ms), 1u);
    // Midnight of day 19846 since the epoch: 19846 * 86400 = 1714694400.
    EXPECT_EQ(unix_seconds(at(2024y / May / 3, 0ns)), 1714694400u);
    // The result is unsigned, so moments before the epoch give 0 instead of wrapping round.
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - 1ns), 0u);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - 3600s), 0u);
}

TEST(LocalUtcOffset, IsTheOffsetOfTheZoneAtTheGivenMoment) {
    {
        // POSIX zone strings count hours west of UTC, so CET-1 is one hour east. Summer time runs
        // from the last Sunday in March to the last Sunday in October.
        testing::ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(local_utc_offset(sys_days{2024y / 1 / 15} + 12h), hours(1));
        EXPECT_EQ(local_utc_offset(sys_days{2024y / 7 / 15} + 12h), hours(2));
    }
    // By the same sign rule, 7 here means UTC-7, and the name in angle brackets carries the usual
    // sign.
    testing::ScopedTz tz("<-07>7");
    EXPECT_EQ(local_utc_offset(sys_days{2024y / 5 / 3} + 23h), hours(-7));
}

TEST(LocalDate, IsTheDateInTheZonesCurrentOffset) {
    testing::ScopedTz tz("<+05>-5");
    // Five hours east, 18:59 UTC is 23:59 on the same day; one minute later it is local midnight
    // and the date moves on.
    EXPECT_EQ(local_date(sys_days{2030y / 1 / 1} + 18h + 59min), 2030y / 1 / 1);
    EXPECT_EQ(local_date(sys_days{2030y / 1 / 1} + 19h), 2030y / 1 / 2);
    // It is already January 2 in the zone, but the UTC date must not follow it.
    EXPECT_EQ(utc_date(sys_days{2030y / 1 / 1} + 23h), 2030y / 1 / 1);
}

}  // namespace
}  // namespace marvolin
