/*
 * Builds a complete benchmark record from its parts, moving the strings and the model in and
 * copying the numbers, flag and date. The values are kept as given, with no check or conversion.
 */
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"

namespace zorva::persistence {

// The parameters follow the order of the members. Neighbours often share a type, such as
// deviceModel and osVersion or the three integer counts from promptTokens on, so swapped arguments
// still compile.
BenchmarkRecord::BenchmarkRecord(std::string id, core::ModelRef model, std::string deviceModel,
                                 std::string osVersion, std::optional<std::string> modelRevision,
                                 bool isColdStart, std::optional<double> timeToFirstToken,
                                 std::optional<double> tokensPerSecond,
                                 std::optional<std::int64_t> promptTokens,
                                 std::optional<std::int64_t> outputTokens,
                                 std::optional<std::int64_t> peakMemoryBytes,
                                 std::string thermalState, core::Date createdAt, std::string notes)
    : id(std::move(id))
    , model(std::move(model))
    , deviceModel(std::move(deviceModel))
    , osVersion(std::move(osVersion))
    , modelRevision(std::move(modelRevision))
    , isColdStart(isColdStart)
    , timeToFirstToken(timeToFirstToken)
    , tokensPerSecond(tokensPerSecond)
    , promptTokens(promptTokens)
    , outputTokens(outputTokens)
    , peakMemoryBytes(peakMemoryBytes)
    , thermalState(std::move(thermalState))
    , createdAt(createdAt)
    , notes(std::move(notes)) {}

} // namespace zorva::persistence
