/*
 * Holds the plain values the engine hands to observers and callers, with EngineSnapshot gathering
 * its state into one value. Choices such as the phase or a preload's outcome are variants of small
 * structs, made through static factories. Each struct lists its members in fields(), which
 * equality and the hash specialisations at the end build on, so snapshots can be compared as whole
 * values.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/Lifecycle/InferenceLimits.hpp"
#include "ZorvaLocal/Lifecycle/InferenceProfile.hpp"
#include "ZorvaLocal/Lifecycle/ModelLifecycleState.hpp"
#include "ZorvaLocal/MLXRuntime/LoadedModelInfo.hpp"
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

// The values the local engine reports and accepts; LocalEngine names each under its own scope.
namespace zorva::local {

// The generation that holds the engine's one generation slot.
struct ActiveGeneration {
    // Tells two answers from the same model apart: the watcher and cancelActiveGeneration compare
    // this id, not the model's.
    core::UUID id = core::UUID::random();
    std::string modelID;
    // Copied from the request; empty when the request names no session.
    std::optional<std::string> sessionKey{};
    // Set after the wait for the slot and after the load, so neither is part of the time counted
    // from here.
    core::Date startedAt{};
    // The first streamed text or reasoning chunk, as last copied from the chunk counter.
    std::optional<core::Date> firstTokenAt{};
    // Copied from the counter about every quarter second, so it trails the stream. Chunks after
    // the last copy are not added, as the active generation is cleared at the end.
    std::int64_t streamedChunks = 0;

    static constexpr auto fields() {
        using A = ActiveGeneration;
        // A member left out of this list would not count in equality, so two different states
        // could compare as the same.
        return std::tuple{core::field("id", &A::id),
                          core::field("modelID", &A::modelID),
                          core::field("sessionKey", &A::sessionKey),
                          core::field("startedAt", &A::startedAt),
                          core::field("firstTokenAt", &A::firstTokenAt),
                          core::field("streamedChunks", &A::streamedChunks)};
    }
    friend bool operator==(const ActiveGeneration &a, const ActiveGeneration &b) {
        return core::equalFields(a, b);
    }
};

// The load in flight and how far it has come, 0 to 1.
struct LoadingState {
    std::string modelID;
    // Starts at 0 with the load; noteProgress only lets it rise and cuts it at 1.
    double fraction = 0;

    static constexpr auto fields() {
        return std::tuple{core::field("modelID", &LoadingState::modelID),
                          core::field("fraction", &LoadingState::fraction)};
    }
    friend bool operator==(const LoadingState &a, const LoadingState &b) {
        return core::equalFields(a, b);
    }
};

// What switching the model in use does while a generation runs.
enum class SwitchPolicy { refuseWhileGenerating, cancelRunningGeneration };

// What the engine is doing.
struct EnginePhase {
    struct Loading {
        std::string modelID;
        static constexpr auto fields() {
            return std::tuple{core::field("modelID", &Loading::modelID)};
        }
    };
    struct Generating {
        std::string modelID;
        static constexpr auto fields() {
            return std::tuple{core::field("modelID", &Generating::modelID)};
        }
    };
    struct Switching {
        // The models being left, which may be several, as more than one can be loaded.
        std::vector<std::string> from;
        std::string to;
        static constexpr auto fields() {
            return std::tuple{core::field("from", &Switching::from),
                              core::field("to", &Switching::to)};
        }
    };
    struct Idle {
        // No members, so two idle phases are equal.
        static constexpr auto fields() { return std::tuple{}; }
    };

    // A phase built without arguments is idle, whatever the order of the alternatives.
    std::variant<Loading, Generating, Switching, Idle> value = Idle{};

    [[nodiscard]] static EnginePhase loading(std::string modelID) {
        // The outer braces fill value, as the struct is an aggregate without constructors of its
        // own.
        return {Loading{std::move(modelID)}};
    }
    [[nodiscard]] static EnginePhase generating(std::string modelID) {
        return {Generating{std::move(modelID)}};
    }
    [[nodiscard]] static EnginePhase switching(std::vector<std::string> from, std::string to) {
        return {Switching{std::move(from), std::move(to)}};
    }
    [[nodiscard]] static EnginePhase idle() { return {Idle{}}; }

    static constexpr auto fields() { return std::tuple{core::field("value", &EnginePhase::value)}; }
    friend bool operator==(const EnginePhase &a, const EnginePhase &b) {
        return core::equalFields(a, b);
    }
};

// One model in memory as the snapshot shows it.
struct LoadedModelState {
    LoadedModelInfo info;
    std::optional<std::string> revision{};
    // The engine stamps its entry when the load completes and again when an answer ends, not when
    // one starts.
    core::Date lastUsed{};
    bool isGenerating = false;
    // The memory-derived context ceiling recorded at load.
    std::optional<std::int64_t> contextCeiling{};

    static constexpr auto fields() {
        using S = LoadedModelState;
        return std::tuple{core::field("info", &S::info), core::field("revision", &S::revision),
                          core::field("lastUsed", &S::lastUsed),
                          core::field("isGenerating", &S::isGenerating),
                          core::field("contextCeiling", &S::contextCeiling)};
    }
    friend bool operator==(const LoadedModelState &a, const LoadedModelState &b) {
        return core::equalFields(a, b);
    }
};

// The context one generation runs with, and what lowered it: "model", "memory" or "thermal".
struct ContextDecision {
    std::string modelID;
    std::optional<std::int64_t> requested{};
    // When empty, the answer's metrics report the loaded model's own context length instead.
    std::optional<std::int64_t> effective{};
    std::optional<std::string> reason{};

    // Goes by the reason and not by the numbers: requested 8192 and effective 4096 without a
    // reason still gives false.
    [[nodiscard]] bool wasReduced() const noexcept { return reason.has_value(); }

    static constexpr auto fields() {
        using D = ContextDecision;
        return std::tuple{
            core::field("modelID", &D::modelID), core::field("requested", &D::requested),
            core::field("effective", &D::effective), core::field("reason", &D::reason)};
    }
    friend bool operator==(const ContextDecision &a, const ContextDecision &b) {
        return core::equalFields(a, b);
    }
};

// What a preload did: loaded, skipped with a reason, or found the model already loaded.
struct PreloadOutcome {
    struct Loaded {
        LoadedModelInfo info;
        static constexpr auto fields() { return std::tuple{core::field("info", &Loaded::info)}; }
    };
    struct Skipped {
        std::string reason;
        static constexpr auto fields() {
            return std::tuple{core::field("reason", &Skipped::reason)};
        }
    };
    struct AlreadyLoaded {
        static constexpr auto fields() { return std::tuple{}; }
    };

    // No initialiser here, unlike EnginePhase: a default-constructed variant holds its first
    // alternative, Loaded, so outcomes are better made through the factories, which say what
    // happened.
    std::variant<Loaded, Skipped, AlreadyLoaded> value;

    [[nodiscard]] static PreloadOutcome loaded(LoadedModelInfo info) {
        // info is taken by value and moved in, so a caller done with its own value can move it
        // along instead of copying.
        return {Loaded{std::move(info)}};
    }
    [[nodiscard]] static PreloadOutcome skipped(std::string reason) {
        return {Skipped{std::move(reason)}};
    }
    [[nodiscard]] static PreloadOutcome alreadyLoaded() { return {AlreadyLoaded{}}; }

    static constexpr auto fields() {
        return std::tuple{core::field("value", &PreloadOutcome::value)};
    }
    friend bool operator==(const PreloadOutcome &a, const PreloadOutcome &b) {
        return core::equalFields(a, b);
    }
};

// What releasing unused resources let go.
struct ReleasedResources {
    std::vector<std::string> unloadedModels{};
    std::vector<std::string> sessionsReset{};
    // Readings from before and after the release: 300 before and 100 after mean 200 bytes let go.
    // Optional, as a figure may not be available.
    std::optional<std::int64_t> mlxCacheBytesBefore{};
    std::optional<std::int64_t> mlxCacheBytesAfter{};

    static constexpr auto fields() {
        using R = ReleasedResources;
        return std::tuple{core::field("unloadedModels", &R::unloadedModels),
                          core::field("sessionsReset", &R::sessionsReset),
                          core::field("mlxCacheBytesBefore", &R::mlxCacheBytesBefore),
                          core::field("mlxCacheBytesAfter", &R::mlxCacheBytesAfter)};
    }
    friend bool operator==(const ReleasedResources &a, const ReleasedResources &b) {
        return core::equalFields(a, b);
    }
};

// The engine's state as observers see it.
struct EngineSnapshot {
    EnginePhase phase;
    // Every model in memory, oldest load first.
    std::vector<LoadedModelState> models{};
    std::optional<ContextDecision> lastContextDecision{};
    // The list isLoaded searches; it is separate from models, so whoever fills the snapshot must
    // keep the two in step.
    std::vector<LoadedModelInfo> loaded{};
    // Empty again once the load succeeds or fails.
    std::optional<LoadingState> loading{};
    std::optional<ActiveGeneration> active{};
    // Requests waiting for the slot; the running one is in active and not counted here.
    std::int64_t queued = 0;
    // Can name a model absent from models: a failed load leaves a failed state without an entry in
    // memory.
    std::map<std::string, ModelLifecycleState> lifecycle{};
    InferenceProfile inferenceProfile = InferenceProfile::balanced;
    std::optional<InferenceLimits> inferenceLimits{};
    MemoryReading memory{};
    std::optional<MLXMemoryFigures> mlx{};
    ThermalLevel thermal = ThermalLevel::nominal;
    std::optional<std::string> warning{};
    // The reason in words, such as “critical memory pressure”, “memory warning” or “device too
    // hot”.
    std::optional<std::string> lastAutomaticUnload{};

    [[nodiscard]] bool isLoaded(std::string_view modelID) const;

    static constexpr auto fields() {
        using S = EngineSnapshot;
        using core::field;
        // Takes in readings such as memory and thermal too, so two snapshots with the same models
        // still differ when a reading has moved.
        return std::tuple{field("phase", &S::phase),
                          field("models", &S::models),
                          field("lastContextDecision", &S::lastContextDecision),
                          field("loaded", &S::loaded),
                          field("loading", &S::loading),
                          field("active", &S::active),
                          field("queued", &S::queued),
                          field("lifecycle", &S::lifecycle),
                          field("inferenceProfile", &S::inferenceProfile),
                          field("inferenceLimits", &S::inferenceLimits),
                          field("memory", &S::memory),
                          field("mlx", &S::mlx),
                          field("thermal", &S::thermal),
                          field("warning", &S::warning),
                          field("lastAutomaticUnload", &S::lastAutomaticUnload)};
    }
    friend bool operator==(const EngineSnapshot &a, const EngineSnapshot &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// The specialisations stand outside the namespace and after the types, since each must be declared
// before its first use. They let the values serve as keys in unordered containers, where equal
// values must hash alike; a field added to one side but not the other would break that.
template <>
struct std::hash<zorva::local::ActiveGeneration>
    : zorva::core::FieldHash<zorva::local::ActiveGeneration> {};
template <>
struct std::hash<zorva::local::LoadingState> : zorva::core::FieldHash<zorva::local::LoadingState> {
};
template <>
struct std::hash<zorva::local::EnginePhase> : zorva::core::FieldHash<zorva::local::EnginePhase> {};
template <>
struct std::hash<zorva::local::LoadedModelState>
    : zorva::core::FieldHash<zorva::local::LoadedModelState> {};
template <>
struct std::hash<zorva::local::ContextDecision>
    : zorva::core::FieldHash<zorva::local::ContextDecision> {};
template <>
struct std::hash<zorva::local::PreloadOutcome>
    : zorva::core::FieldHash<zorva::local::PreloadOutcome> {};
template <>
struct std::hash<zorva::local::ReleasedResources>
    : zorva::core::FieldHash<zorva::local::ReleasedResources> {};
template <>
struct std::hash<zorva::local::EngineSnapshot>
    : zorva::core::FieldHash<zorva::local::EngineSnapshot> {};
