/*
 * Answers one call of the "datetime" tool: it reads zone, date and operation from the JSON
 * arguments, leaves the calendar work to DateTimeEngine and lays the result out as "key: value"
 * lines. The schema and run both spell out the member names, so a rename in one must be made in
 * the other. A text member that is missing or holds no string counts as absent, which leads to a
 * default or a ToolError, depending on the operation. The tool's only state is the clock and the
 * default zone, and run changes neither.
 */
#include "ZorvaAgents/Tools/DateTimeTool.hpp"

#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaAgents/Tools/DateTimeEngine.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <string_view>

namespace zorva::agents {
namespace {

using core::JSONValue;
using core::numbers::decimal;

// Largest amount of one unit in either direction. Subtracting is adding a negative amount, so the
// schema's range runs from -1'000'000 to 1'000'000.
constexpr std::int64_t countLimit = 1'000'000;

core::ToolDefinition dateTimeDefinition() {
    const auto text = [](std::size_t maxLength, const char *description) {
        return JSONValue::object({{"type", "string"},
                                  {"maxLength", static_cast<std::int64_t>(maxLength)},
                                  {"description", description}});
    };
    const auto amount =
        JSONValue::object({{"type", "integer"}, {"minimum", -countLimit}, {"maximum", countLimit}});
    const auto properties = JSONValue::object({
        {"operation",
         JSONValue::object({{"type", "string"},
                            {"enum", JSONValue::array({"now", "add", "difference", "weekday",
                                                       "format", "convert"})}})},
        {"timezone",
         text(DateTimeEngine::maxZoneLength,
              "IANA time zone such as America/Toronto. Default: the device time zone.")},
        {"to_timezone", text(DateTimeEngine::maxZoneLength, "Target zone for convert.")},
        {"date", text(DateTimeEngine::maxDateLength, "ISO 8601 date or date-time. Default: now.")},
        {"other_date", text(DateTimeEngine::maxDateLength, "Second date for difference.")},
        {"years", amount},
        {"months", amount},
        {"weeks", amount},
        {"days", amount},
        {"hours", amount},
        {"minutes", amount},
        {"seconds", amount},
    });
    // Only the operation is required, because the rest depends on it: run itself asks for
    // to_timezone in convert, other_date in difference and a non-zero amount in add.
    return {"datetime",
            "Dates and times, computed rather than guessed. Operations: now (current time), add "
            "(add or subtract years, months, weeks, days, hours, minutes, seconds), difference "
            "(between date and other_date), weekday, format (describe a date in a zone), convert "
            "(same instant in to_timezone). Dates are ISO 8601; a date without an offset is local "
            "time in \u201ctimezone\u201d.",
            JSONValue::object({{"type", "object"},
                               {"properties", properties},
                               {"required", JSONValue::array({"operation"})},
                               {"additionalProperties", false}})};
}

// Gives a pointer instead of a copy, so the result must not outlive the arguments.
const std::string *stringMember(const JSONValue &arguments, std::string_view key) {
    const auto *member = arguments[key];
    return member ? member->stringValue() : nullptr;
}

// A missing amount and one that is no exact integer both become 0. {"days": -3} thus yields -3
// days and 0 for the other units.
std::int64_t count(const JSONValue &arguments, std::string_view key) {
    const auto *member = arguments[key];
    return member ? exactInt(*member).value_or(0) : 0;
}

// Two spaces before each non-empty line.
std::string indent(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!line.empty()) {
            // The line break goes in front of each line but the first one written, so the result
            // never ends in one. "a\n\nb" becomes "  a\n  b".
            out += (out.empty() ? "  " : "\n  ") + std::string(line);
        }
        // Without the npos test, end + 1 would wrap to 0 after the last line and the loop would
        // never finish.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

std::string elapsed(double value) {
    return Calculator::format(CalcValue::real(value));
}

std::string differenceAnswer(core::Date date, core::Date other, const core::TimeZone &zone) {
    const auto d = DateTimeEngine::difference(date, other, zone);
    // The sign comes from the rounded seconds, so instants less than half a second apart count as
    // equal.
    const char *direction = d.seconds > 0   ? "other_date is later than date"
                            : d.seconds < 0 ? "other_date is earlier than date"
                                            : "the two instants are equal";
    // Converted before dividing to keep the fraction: 5'400 seconds are 1.5 hours, where integers
    // would give 1. Elapsed days are blocks of 86'400 seconds, while calendar_days compares dates:
    // 23:00 to 01:00 the next morning is 2 hours, yet 1 calendar day.
    const auto seconds = static_cast<double>(d.seconds);
    return "from: " + DateTimeEngine::iso(date, zone) +
           "\nto: " + DateTimeEngine::iso(other, zone) + "\ndirection: " + direction +
           "\nelapsed_seconds: " + decimal(d.seconds) +
           "\nelapsed_hours: " + elapsed(seconds / 3600) +
           "\nelapsed_days: " + elapsed(seconds / 86'400) +
           "\ncalendar_days: " + decimal(d.calendarDays) + "\nbreakdown: " + decimal(d.years) +
           " years, " + decimal(d.months) + " months, " + decimal(d.days) + " days, " +
           decimal(d.hours) + " hours, " + decimal(d.minutes) + " minutes, " +
           decimal(d.remainingSeconds) + " seconds";
}

} // namespace

// The clock must hold a callable, since run calls it whatever the operation is.
DateTimeTool::DateTimeTool(std::function<core::Date()> now, core::TimeZone defaultTimeZone)
    : ComputationTool(dateTimeDefinition())
    , m_now(std::move(now))
    , m_defaultTimeZone(std::move(defaultTimeZone)) {}

ToolOutput DateTimeTool::run(const JSONValue &arguments, const ToolContext &,
                             std::stop_token) const {
    const auto *zoneName = stringMember(arguments, "timezone");
    // Settled first, because a date without an offset can only be read once the zone is known.
    const auto zone = zoneName ? DateTimeEngine::timeZone(*zoneName) : m_defaultTimeZone;
    // One reading serves the whole call, so every line of the answer speaks of the same instant.
    const core::Date current = m_now();
    const auto *dateText = stringMember(arguments, "date");
    // Parsed before the operation is looked at, so an unreadable date fails the call even for
    // "now", which does not use it.
    const core::Date date = dateText ? DateTimeEngine::parse(*dateText, zone) : current;
    const auto *operation = stringMember(arguments, "operation");
    // A missing operation becomes an empty view, matches no branch and ends in the last else.
    const std::string_view op = operation ? std::string_view(*operation) : std::string_view();

    std::string answer;
    if (op == "now") {
        answer = DateTimeEngine::describe(current, zone);
    } else if (op == "weekday") {
        answer = "weekday: " + DateTimeEngine::weekday(date, zone) + "\n" +
                 DateTimeEngine::describe(date, zone);
    } else if (op == "format") {
        answer = DateTimeEngine::describe(date, zone);
    } else if (op == "convert") {
        const auto *target = stringMember(arguments, "to_timezone");
        if (!target) {
            throw ToolError("convert needs \u201cto_timezone\u201d.");
        }
        const auto targetZone = DateTimeEngine::timeZone(*target);
        // Both halves describe one instant: 14:30 at UTC-04:00 appears as 18:30 in a UTC target.
        answer = "from:\n" + indent(DateTimeEngine::describe(date, zone)) + "\nto:\n" +
                 indent(DateTimeEngine::describe(date, targetZone));
    } else if (op == "add") {
        // Filled by position, so the order must stay that of the fields of Offset.
        const DateTimeEngine::Offset offset{count(arguments, "years"),  count(arguments, "months"),
                                            count(arguments, "weeks"),  count(arguments, "days"),
                                            count(arguments, "hours"),  count(arguments, "minutes"),
                                            count(arguments, "seconds")};
        // Also catches amounts given as 0 and those that count could not read.
        if (offset.isZero()) {
            throw ToolError(
                "add needs at least one of years, months, weeks, days, hours, minutes, seconds.");
        }
        const auto result = DateTimeEngine::add(offset, date, zone);
        answer = "start: " + DateTimeEngine::iso(date, zone) + "\n" +
                 DateTimeEngine::describe(result, zone);
    } else if (op == "difference") {
        const auto *otherText = stringMember(arguments, "other_date");
        if (!otherText) {
            throw ToolError("difference needs \u201cother_date\u201d (and \u201cdate\u201d, which "
                            "defaults to now).");
        }
        answer = differenceAnswer(date, DateTimeEngine::parse(*otherText, zone), zone);
    } else {
        throw ToolError("Unknown operation.");
    }
    return {std::move(answer), false, false};
}

} // namespace zorva::agents
