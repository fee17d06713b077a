/*
 * Pins how a server's wait hint turns into seconds. A raw number is clamped to between 0 and
 * 86,400, NaN gives no delay, and two entry points must agree on that. A response then takes the
 * hint from its headers as seconds, an HTTP date or milliseconds, measuring dates against a time
 * passed in by the caller so that results do not depend on the clock. The mixed spellings of the
 * header names rest on the lookup rule tested last.
 */
#include "ZorvaCore/Transport/HTTPURLResponse.hpp"
#include "ZorvaCore/Transport/RetryDelay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::core {
namespace {
namespace retryDelayTests {

TEST(RetryDelay, ClampsToADayAndDropsNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinities clamp like any large number, so NaN is the one input that ends as nullopt.
    const std::vector<std::pair<double, std::optional<double>>> cases{
        {0, 0.0},
        {1.5, 1.5},
        {-5, 0.0},
        {86'400, 86'400.0},
        {100'000, 86'400.0},
        {inf, 86'400.0},
        {-inf, 0.0},
        {std::nan(""), std::nullopt},
    };
    for (const auto &[value, expected] : cases) {
        EXPECT_EQ(RetryDelay::sane(value), expected) << value;
        EXPECT_EQ(HTTPURLResponse::saneDelay(value), expected) << value;
    }
}

TEST(HTTPURLResponse, ReadsTheRetryDelayFromItsHeaders) {
    // 784111777 s after 1970 is Sun, 06 Nov 1994 08:49:37 GMT.
    const Date now = dates::fromMillisecondsSince1970(784'111'747'000.0);
    struct Case {
        std::string name;
        HTTPHeaders headers;
        std::optional<double> delay;
    };
    // The given time is 08:49:07, so the date ahead yields 784111777 - 784111747 = 30 s. The
    // millisecond header counts only when retry-after is missing or unreadable: "soon" falls
    // through to 1500 / 1000 = 1.5, while "nan" reads as a number and ends the search without a
    // delay.
    const std::vector<Case> cases{
        {"seconds", {{"Retry-After", "120"}}, 120.0},
        {"fraction and exponent", {{"retry-after", "1.5e1"}}, 15.0},
        {"negative", {{"retry-after", "-5"}}, 0.0},
        {"more than a day", {{"retry-after", "100000"}}, 86'400.0},
        // Numbers beyond a double's range are still numbers: infinite, or zero when tiny.
        {"too large for a double",
         {{"retry-after", "1e400"}, {"retry-after-ms", "1500"}},
         86'400.0},
        {"too large and negative", {{"retry-after", "-1e400"}}, 0.0},
        {"too small for a double", {{"retry-after", "+1e-400"}}, 0.0},
        {"milliseconds too large", {{"retry-after-ms", "1e400"}}, 86'400.0},
        {"HTTP date ahead", {{"RETRY-AFTER", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 30.0},
        {"HTTP date past", {{"retry-after", "Sun, 06 Nov 1994 08:00:00 GMT"}}, 0.0},
        {"milliseconds", {{"retry-after-ms", "1500"}}, 1.5},
        {"unreadable falls back to milliseconds",
         {{"retry-after", "soon"}, {"retry-after-ms", "1500"}},
         1.5},
        {"a number wins over milliseconds",
         {{"retry-after", "2"}, {"retry-after-ms", "9000"}},
         2.0},
        {"not-a-number stops there",
         {{"retry-after", "nan"}, {"retry-after-ms", "1500"}},
         std::nullopt},
        {"a date with trailing text",
         {{"retry-after", "Sun, 06 Nov 1994 08:49:37 GMT x"}},
         std::nullopt},
        {"unreadable both", {{"retry-after", "soon"}, {"retry-after-ms", "later"}}, std::nullopt},
        {"empty", {{"retry-after", ""}}, std::nullopt},
        {"none", {{"content-type", "text/plain"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPURLResponse response(URL::parse("https://h/"), 429, c.headers);
        const auto delay = response.retryAfter(now);
        // Leaving the test on a mismatch keeps the comparison below from dereferencing an empty
        // c.delay.
        ASSERT_EQ(delay.has_value(), c.delay.has_value());
        if (delay) {
            EXPECT_NEAR(*delay, *c.delay, 1e-6);
        }
    }
}

TEST(HTTPURLResponse, MatchesHeaderNamesWithoutRegardToCase) {
    // Values under the same name are joined with a comma and a space in the order given, even when
    // their spellings differ.
    const HTTPURLResponse response(
        std::nullopt, 200,
        {{"Content-Type", "text/event-stream"}, {"X-Multi", "a"}, {"x-multi", "b"}});
    EXPECT_EQ(response.header("content-type"), "text/event-stream");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "text/event-stream");
    EXPECT_EQ(response.header("x-MULTI"), "a, b");
    EXPECT_EQ(response.header("content-length"), std::nullopt);
}

} // namespace retryDelayTests
} // namespace
} // namespace zorva::core
