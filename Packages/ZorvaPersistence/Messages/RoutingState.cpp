/*
 * Summarises how models have performed in past assistant messages and stores the route, model and
 * context summary that belong to a message or conversation. Both performance functions feed rows,
 * newest first, into Samples, which turns them into medians and a success rate per model; they
 * differ in how they query. The setters are independent of that and run in one write transaction
 * each.
 */
#include "ZorvaPersistence/Messages/RoutingState.hpp"

#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Provider/GenerationTiming.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <vector>

namespace zorva::persistence {
namespace {

struct Sample {
    std::optional<double> ttft;
    std::optional<double> tokensPerSecond;
    bool success = false;
};

// Takes a copy because it sorts. An odd count gives the middle value, so 3, 1, 2 yields 2; an even
// count gives the mean of the middle two, so 1, 2, 3, 10 yields 2.5. No values give nullopt rather
// than zero, which would read as a measurement.
std::optional<double> median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[middle];
    }
    return (values[middle - 1] + values[middle]) / 2;
}

// The newest rows first; a model's rows end once it has `limitPerModel` samples.
constexpr std::string_view scanSQL =
    "SELECT model, ttft, totalTime, usage, status FROM message\n"
    "WHERE role = 'assistant' AND model IS NOT NULL AND status <> 'streaming' AND createdAt >= ? "
    "ORDER BY createdAt DESC";

// Walks the models of the assistant index one by one, then each model's newest samples.
constexpr std::string_view firstModelSQL =
    "SELECT model FROM message WHERE role = 'assistant' AND model IS NOT NULL "
    "ORDER BY model LIMIT 1";
// The strict comparison jumps past the remaining rows of the current model to the next distinct
// one, and also passes over rows without a model.
constexpr std::string_view nextModelSQL =
    "SELECT model FROM message WHERE role = 'assistant' AND model > ? ORDER BY model LIMIT 1";
// Stopped answers are excluded here, not just in Samples::add(), because LIMIT counts rows before
// add() sees them: they would otherwise use up places meant for real samples.
constexpr std::string_view modelSamplesSQL =
    "SELECT model, ttft, totalTime, usage, status FROM message\n"
    "WHERE role = 'assistant' AND model = ? AND createdAt >= ? "
    "AND status NOT IN ('streaming', 'stopped') ORDER BY createdAt DESC LIMIT ?";

// Keeps the first rows it is given for a model, up to the limit, so they must arrive newest first
// for the samples to be the recent ones.
class Samples {
public:
    explicit Samples(std::int64_t limitPerModel)
        : m_limit(limitPerModel) {}

    // Columns are read by position: model, ttft, totalTime, usage, status. A query feeding this
    // must select them in that order.
    void add(const Row &row) {
        std::vector<Sample> &group = m_groups[row.get<std::string>(0)];
        if (static_cast<std::int64_t>(group.size()) >= m_limit) {
            return;
        }
        const auto status = row.get<std::optional<std::string>>(4);
        // A stopped answer counts neither as success nor as failure. Its model may already have
        // gained an empty group above, which performance() skips.
        if (status == "stopped") {
            return;
        }
        core::GenerationTiming timing;
        timing.startedAt = m_now;
        timing.timeToFirstToken = row.get<std::optional<double>>(1);
        timing.totalTime = row.get<std::optional<double>>(2);
        const auto usageText = row.get<std::optional<std::string>>(3);
        // A row without usage still becomes a sample and counts towards the success rate.
        const auto usage =
            usageText ? DBJSON::decodeIfReadable<core::TokenUsage>(*usageText) : std::nullopt;
        Sample sample;
        sample.ttft = timing.timeToFirstToken;
        sample.tokensPerSecond =
            timing.tokensPerSecond(usage ? usage->outputTokens : std::nullopt,
                                   usage ? usage->reasoningTokens : std::nullopt);
        sample.success = status == "complete";
        group.push_back(sample);
    }

    // Time to first token is taken from completed answers, while speed is taken from any sample
    // that has one. With four samples of which three are complete, the success rate is 0.75 and
    // the first median rests on at most three values.
    [[nodiscard]] std::map<std::string, core::ObservedPerformance> performance() const {
        std::map<std::string, core::ObservedPerformance> out;
        for (const auto &[model, samples] : m_groups) {
            // An empty group would otherwise divide by a count of zero below.
            if (samples.empty()) {
                continue;
            }
            std::vector<double> ttfts;
            std::vector<double> speeds;
            std::int64_t successes = 0;
            for (const Sample &sample : samples) {
                if (sample.success) {
                    ++successes;
                    if (sample.ttft) {
                        ttfts.push_back(*sample.ttft);
                    }
                }
                if (sample.tokensPerSecond) {
                    speeds.push_back(*sample.tokensPerSecond);
                }
            }
            const auto count = static_cast<std::int64_t>(samples.size());
            out.emplace(model, core::ObservedPerformance(
                                   count, median(std::move(ttfts)), median(std::move(speeds)),
                                   static_cast<double>(successes) / static_cast<double>(count)));
        }
        return out;
    }

private:
    std::int64_t m_limit;
    core::Date m_now = core::now();
    std::map<std::string, std::vector<Sample>> m_groups;
};

} // namespace

std::map<std::string, core::ObservedPerformance>
observedPerformance(const ZorvaStore &store, core::Date since, std::int64_t limitPerModel) {
    Samples samples(limitPerModel);
    // SQLite reads a negative LIMIT as no limit, so the query must not run with one. The result is
    // an empty map.
    if (limitPerModel <= 0) {
        return samples.performance();
    }
    store.read([&](Database &db) {
        // Each step asks for a model greater than the last, so the loop ends after the greatest.
        // One read covers the whole walk, and a model with no rows since the given time adds no
        // group.
        auto model = db.fetchValue<std::string>(firstModelSQL);
        while (model) {
            db.forEachRow(modelSamplesSQL, {*model, since, limitPerModel},
                          [&](const Row &row) { samples.add(row); });
            model = db.fetchValue<std::string>(nextModelSQL, {*model});
        }
    });
    return samples.performance();
}

namespace detail {

// One query over the models together, which leaves the limit per model and the stopped answers to
// Samples::add(). A limit of zero or less keeps no sample and so gives an empty map as well.
std::map<std::string, core::ObservedPerformance>
observedPerformanceByScan(const ZorvaStore &store, core::Date since, std::int64_t limitPerModel) {
    Samples samples(limitPerModel);
    store.read([&](Database &db) {
        db.forEachRow(scanSQL, {since}, [&](const Row &row) { samples.add(row); });
    });
    return samples.performance();
}

} // namespace detail

// Applies whatever the message's status; an unknown id changes nothing. The route is encoded
// before the transaction opens, so a failure there happens before any write.
void setMessageRoute(const ZorvaStore &store, std::string_view id, const core::RouteRecord &route) {
    const std::string encoded = DBJSON::encode(route);
    store.write([&](Database &db) {
        db.execute("UPDATE message SET route = ? WHERE id = ?", {encoded, std::string(id)});
    });
}

// The model can change just while the answer is streaming and still has no text. After that the
// call changes nothing, so text already written stays under the model it was stored with.
void setMessageModel(const ZorvaStore &store, std::string_view id, const core::ModelRef &model) {
    store.write([&](Database &db) {
        db.execute(
            "UPDATE message SET model = ? WHERE id = ? AND status = 'streaming' AND text = ''",
            {model.id(), std::string(id)});
    });
}

// The record is read in the same write transaction that updates it, so it cannot be outdated when
// written back. A nullopt summary clears the stored one.
void setContextSummary(const ZorvaStore &store, std::string_view conversationID,
                       const std::optional<core::ContextSummary> &summary) {
    store.write([&](Database &db) {
        auto record = records::find<ConversationRecord>(db, conversationID);
        if (!record) {
            throw ZorvaStoreError::notFound("This item");
        }
        record->contextSummary = summary;
        records::updateByID(db, *record);
    });
}

} // namespace zorva::persistence
