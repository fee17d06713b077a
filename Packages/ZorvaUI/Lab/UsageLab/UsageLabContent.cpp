/*
 * Turns usage aggregates into the figures, texts and scales the usage page shows, without keeping
 * any state. A few small rules carry the rest: which cost can be written, when a cost counts as
 * missing, and how tokens are summed. Bar lengths, display texts and spoken texts build on them,
 * so that one aggregate reads the same in each place. The functions at the end derive from the
 * page's state what it shows and whether an export is possible.
 */
#include "ZorvaUI/Lab/UsageLab/UsageLabContent.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <QStringList>

#include <cmath>
#include <limits>

namespace zorva::ui::usageLab {
namespace {

// A cost the page can write: a finite amount of at least 0.
bool usableCost(double cost) {
    // The finite test also rejects infinity, which the comparison alone would let through.
    return std::isfinite(cost) && cost >= 0;
}

// Expects a usable cost: each caller here checks with usableCost or costMissing first.
QString costText(double cost) {
    return QString::fromStdString(core::CostEstimate::format(cost));
}

// Returns the noun without its number; 0 takes the plural too, as in "0 days".
QString plural(std::int64_t count, const char *noun) {
    return QString::fromUtf8(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// The one token figure behind value, display, spoken and busiestDay. The saturating addition
// avoids the undefined behaviour of a signed overflow.
std::int64_t tokenSum(const persistence::UsageAggregate &group) {
    return core::numbers::saturatingAdd(group.inputTokens, group.outputTokens);
}

// Missing means that no request has a price, or that the amount cannot be written. With 3 of 10
// requests unpriced the cost counts as known; an aggregate of 0 requests counts as missing, since
// 0 equals 0.
bool costMissing(const persistence::UsageAggregate &group) {
    return group.unpricedRequests == group.requests || !usableCost(group.costUSD);
}

// A missing cost becomes 0 here and so a bar without length; only display and spoken tell it from
// a real cost of 0.
double value(const persistence::UsageAggregate &group, Measure measure) {
    if (measure == Measure::tokens) {
        return static_cast<double>(tokenSum(group));
    }
    return costMissing(group) ? 0 : group.costUSD;
}

QString axisLabel(double number, Measure measure) {
    if (measure == Measure::cost) {
        return usableCost(number) ? costText(number) : QString();
    }
    // Converting a double outside the 64-bit range is undefined, so such marks get no text. The
    // bound is 2 to the power of 63, the first value too large.
    if (!std::isfinite(number) || std::abs(number) >= 0x1p63) {
        return QString();
    }
    // Drops the fraction, so a mark at 2.5 is written as 2.
    return LabFormat::compact(static_cast<std::int64_t>(std::trunc(number)));
}

// The short form beside a bar. It has to agree with spoken on when a cost is unknown, so both ask
// costMissing.
QString display(const persistence::UsageAggregate &group, Measure measure) {
    if (measure == Measure::tokens) {
        return LabFormat::compact(tokenSum(group));
    }
    return costMissing(group) ? QStringLiteral("unknown") : costText(group.costUSD);
}

QString spoken(const persistence::UsageAggregate &group, Measure measure) {
    if (measure == Measure::tokens) {
        return formattedTokens(tokenSum(group));
    }
    return costMissing(group) ? QStringLiteral("cost unknown") : costText(group.costUSD);
}

QString totalsDetail(Period period) {
    return period == Period::all ? QStringLiteral("All time")
                                 : QStringLiteral("Last ") + title(period);
}

std::vector<UsageTile> totalsTiles(const persistence::UsageAggregate &total) {
    const QString tok = QStringLiteral("tok");
    // Counts below 1 give no value, which sets cached input and reasoning apart from the tiles
    // that write their 0.
    const auto positive = [](std::int64_t count) -> std::optional<QString> {
        if (count >= 1) {
            return LabFormat::compact(count);
        }
        return std::nullopt;
    };
    return {
        {QStringLiteral("Requests"), formattedInteger(total.requests), std::nullopt,
         QStringLiteral("arrow.up.arrow.down")},
        {QStringLiteral("Input"), LabFormat::compact(total.inputTokens), tok,
         QStringLiteral("arrow.up")},
        {QStringLiteral("Output"), LabFormat::compact(total.outputTokens), tok,
         QStringLiteral("arrow.down")},
        {QStringLiteral("Cached input"), positive(total.cachedInputTokens), tok,
         QStringLiteral("bolt.horizontal")},
        {QStringLiteral("Reasoning"), positive(total.reasoningTokens), tok,
         QStringLiteral("brain")},
        {QStringLiteral("Known cost"),
         costMissing(total) ? std::nullopt : std::optional<QString>(costText(total.costUSD)),
         std::nullopt, QStringLiteral("dollarsign.circle")},
    };
}

// With 3 of 10 requests unpriced it reads "3 of 10 requests have no known cost"; with none
// unpriced there is no note.
std::optional<QString> unpricedNote(const persistence::UsageAggregate &total) {
    if (total.unpricedRequests < 1) {
        return std::nullopt;
    }
    return QStringLiteral("%1 of %2 requests have no known cost and are not in the cost total.")
        .arg(formattedInteger(total.unpricedRequests), formattedInteger(total.requests));
}

QString dayChartTitle(Measure measure) {
    return measure == Measure::cost ? QStringLiteral("Cost per day")
                                    : QStringLiteral("Tokens per day");
}

std::optional<QString> dayChartDetail(Measure measure) {
    if (measure == Measure::cost) {
        return QStringLiteral("Known costs, US$");
    }
    return std::nullopt;
}

std::optional<persistence::UsageAggregate>
busiestDay(const std::vector<persistence::UsageAggregate> &days, Measure measure) {
    // The known cost (of priced requests too), or input plus output tokens.
    const auto figure = [measure](const persistence::UsageAggregate &day) {
        if (measure == Measure::cost) {
            return usableCost(day.costUSD) ? day.costUSD : 0.0;
        }
        return static_cast<double>(tokenSum(day));
    };
    const persistence::UsageAggregate *busiest = nullptr;
    for (const auto &day : days) {
        // Strictly greater, so the earlier day wins a tie: of 5, 9 and 9 the second is taken. If
        // all figures are 0 it is the first day.
        if (busiest == nullptr || figure(day) > figure(*busiest)) {
            busiest = &day;
        }
    }
    if (busiest == nullptr) {
        return std::nullopt;
    }
    return *busiest;
}

// Counts the aggregates passed in, not the days of the chart's domain, which also has empty ones.
QString dayChartSentence(const std::vector<persistence::UsageAggregate> &days, Measure measure) {
    const auto busiest = busiestDay(days, measure);
    if (!busiest) {
        return QStringLiteral("No data");
    }
    const auto count = static_cast<std::int64_t>(days.size());
    return QString::number(count) + QStringLiteral(" ") + plural(count, "day") +
           QStringLiteral(" with activity. Busiest day ") + QString::fromStdString(busiest->label) +
           QStringLiteral(": ") + spoken(*busiest, measure) + QStringLiteral(".");
}

// Never 0 for a positive span: 4 days or fewer would divide to 0, and dayFigures, which steps by
// this, would not get ahead. 9 days give 1, 10 give 2 and 30 give 6.
std::int64_t dateMarkStride(std::int64_t span) {
    return span > 4 ? span / 5 : 1;
}

QString breakdownDetail(Measure measure) {
    return measure == Measure::cost ? QStringLiteral("Known cost, US$") : QStringLiteral("Tokens");
}

QString breakdownSentence(const std::vector<persistence::UsageAggregate> &groups, Measure measure) {
    QStringList parts;
    for (const auto &group : groups) {
        parts.push_back(QString::fromStdString(group.label) + QStringLiteral(": ") +
                        spoken(group, measure));
    }
    return parts.join(QStringLiteral(", "));
}

// Leaves 30% of the longest bar free for the text at its end: a largest value of 200 gives 260.
// Without a positive value the smallest positive double stands in, so the top stays above 0.
double breakdownScaleTop(const std::vector<UsageLabState::BarRow> &rows, Measure measure) {
    constexpr double headroom = 1.3;
    if (rows.empty()) {
        return headroom;
    }
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto &row : rows) {
        largest = std::max(largest, value(row.group, measure));
    }
    if (!(largest > 0)) {
        largest = std::numeric_limits<double>::min();
    }
    return headroom * largest;
}

// Three rows give 38 * 3 + 12 = 126; no rows leave the 12.
int breakdownHeight(std::size_t rows) {
    constexpr int rowPoints = 38;
    constexpr int extraPoints = 12;
    return rowPoints * static_cast<int>(rows) + extraPoints;
}

std::optional<QString> modelsFooter(std::size_t models) {
    if (models <= shownModelCount) {
        return std::nullopt;
    }
    // The 8 is plain text and not taken from shownModelCount, so the two have to be changed
    // together.
    return QStringLiteral("The 8 most used of ") + QString::number(models) +
           QStringLiteral(" models.");
}

QString basisLabel(core::CostEstimate::Basis basis) {
    using Basis = core::CostEstimate::Basis;
    // There is no default case, so a compiler can warn about a new basis without a label. A value
    // outside the enumeration gets an empty text.
    switch (basis) {
    case Basis::reportedByProvider:
        return QStringLiteral("Reported by the provider");
    case Basis::estimatedFromUsage:
        return QStringLiteral("Estimated from reported tokens and dated prices");
    case Basis::estimatedFromText:
        return QStringLiteral("Estimated from the text length");
    case Basis::onDevice:
        return QStringLiteral("On device, no charge");
    case Basis::unavailable:
        return QStringLiteral("Unavailable");
    }
    return {};
}

QString basisValue(const UsageLabState::BasisRow &row) {
    QString text =
        QString::number(row.requests) + QStringLiteral(" ") + plural(row.requests, "request");
    // The cost is added only when there is one that can be written; otherwise the count of
    // requests stands alone.
    if (row.costUSD && usableCost(*row.costUSD)) {
        text += QStringLiteral(" · ") + costText(*row.costUSD);
    }
    return text;
}

// An error decides only while nothing is loaded: figures from an earlier load stay in view when a
// later one fails.
UsageBody body(const UsageLabState &state) {
    if (!state.loaded) {
        return state.error ? UsageBody::errorOnly : UsageBody::loading;
    }
    return state.loaded->total.requests == 0 ? UsageBody::empty : UsageBody::figures;
}

bool canExport(const UsageLabState &state) {
    return body(state) == UsageBody::figures;
}

// Needs every request to be unpriced; for some of them unpricedNote has the words.
bool showsCostNotice(const UsageLabState &state) {
    return state.measure == Measure::cost && state.loaded &&
           state.loaded->total.unpricedRequests == state.loaded->total.requests;
}

} // namespace zorva::ui::usageLab
