#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::persistence {

// One saved speed measurement of a model on this computer (table "benchmark"). The benchmarks
// of one model are found by comparing `model` in memory: the column holds its JSON form.
struct BenchmarkRecord {
    std::string id;
    core::ModelRef model{core::ProviderKind::openAI, ""};
    std::string deviceModel;
    std::string osVersion;
    // The revision of an on-device model's files; absent for a cloud model.
    std::optional<std::string> modelRevision;
    // The measured run included loading the model.
    bool isColdStart = false;
    std::optional<double> timeToFirstToken;
    std::optional<double> tokensPerSecond;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> peakMemoryBytes;
    // "nominal", "fair", "serious" or "critical" as the lab writes it.
    std::string thermalState;
    core::Date createdAt;
    // Free text of the lab's; the store never reads it.
    std::string notes;

    BenchmarkRecord() = default;
    BenchmarkRecord(std::string id, core::ModelRef model, std::string deviceModel,
                    std::string osVersion, std::optional<std::string> modelRevision,
                    bool isColdStart, std::optional<double> timeToFirstToken,
                    std::optional<double> tokensPerSecond, std::optional<std::int64_t> promptTokens,
                    std::optional<std::int64_t> outputTokens,
                    std::optional<std::int64_t> peakMemoryBytes, std::string thermalState,
                    core::Date createdAt, std::string notes);

    static constexpr ZorvaTable databaseTable = ZorvaTable::benchmark;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        using R = BenchmarkRecord;
        return std::tuple{field("id", &R::id),
                          field("model", &R::model),
                          field("deviceModel", &R::deviceModel),
                          field("osVersion", &R::osVersion),
                          field("modelRevision", &R::modelRevision),
                          field("isColdStart", &R::isColdStart),
                          field("timeToFirstToken", &R::timeToFirstToken),
                          field("tokensPerSecond", &R::tokensPerSecond),
                          field("promptTokens", &R::promptTokens),
                          field("outputTokens", &R::outputTokens),
                          field("peakMemoryBytes", &R::peakMemoryBytes),
                          field("thermalState", &R::thermalState),
                          field("createdAt", &R::createdAt),
                          field("notes", &R::notes)};
    }

    friend bool operator==(const BenchmarkRecord &a, const BenchmarkRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<BenchmarkRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::BenchmarkRecord>
    : zorva::core::FieldHash<zorva::persistence::BenchmarkRecord> {};
