#pragma once

#include "ZorvaCore/Support/Dates.hpp"

#include <unicode/uversion.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

U_NAMESPACE_BEGIN
class RelativeDateTimeFormatter;
U_NAMESPACE_END

namespace zorva::ui {

// How long ago something happened, as a phrase in a locale ("yesterday", "3 hours ago", "now"):
// the largest whole unit of the distance, named where the locale has a word for it.
class RelativeTime final {
public:
    ~RelativeTime();
    RelativeTime(const RelativeTime &) = delete;
    RelativeTime &operator=(const RelativeTime &) = delete;

    // The formatter of a locale (a BCP 47 or ICU name), made once and kept. Any thread: a worker
    // may make it ahead of its first use.
    [[nodiscard]] static const RelativeTime &forLocale(const std::string &locale);

    // GUI thread.
    [[nodiscard]] std::string phrase(core::Date date, core::Date now) const;

private:
    explicit RelativeTime(const std::string &locale);

    std::unique_ptr<icu::RelativeDateTimeFormatter> m_formatter;
    // Phrases made so far, by value and unit: a list of thousands of rows repeats few of them.
    mutable std::map<std::pair<double, int>, std::string> m_phrases;
};

} // namespace zorva::ui
