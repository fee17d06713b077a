/*
 * Judges whether one model can run on one device and explains the verdict in figures and
 * sentences. The work is done in assess: it sets the memory budgets, picks a measurement, turns
 * the request and the heat into a list of candidate contexts, and takes one whose need fits the
 * budget. Blocking reasons then end the assessment early; otherwise the class, the reasons and the
 * headline are built from the same need and budget. Later steps read what earlier ones stored in
 * the report, so their order matters. assessNow supplies the live readings.
 */
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelCatalog/VersionNumber.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zorva::local {
namespace {

// Must stay in descending order: candidateContexts copies it as it stands, and the choice in
// assess relies on the largest context coming first.
constexpr std::array<std::int64_t, 6> contextLadder{32768, 16384, 8192, 4096, 2048, 1024};

std::string gigabytesText(double value) {
    // Whole numbers lose their decimal, so 8.0 gives "8" and 7.5 gives "7.5". Infinity equals its
    // own floor, hence the extra finite test.
    if (std::floor(value) == value && std::isfinite(value)) {
        return fmt::format("{:.0f}", value);
    }
    return fmt::format("{:.1f}", value);
}

// Decimal digits with "," between groups of three.
std::string grouped(std::int64_t value) {
    const std::string digits = fmt::format("{}", value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 32768 gets it at
        // i = 2, with three left, giving "32,768". The test on i keeps a comma from leading "512".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

// The cast drops the fraction: 1001 bytes at a share of 0.5 give 500.
std::int64_t truncatedShare(std::int64_t bytes, double share) {
    return static_cast<std::int64_t>(static_cast<double>(bytes) * share);
}

// The candidate contexts, largest first: the thermal context, the ladder steps between it and
// the floor, and the floor.
std::vector<std::int64_t> candidateContexts(std::int64_t thermalContext, std::int64_t floor) {
    std::vector<std::int64_t> out{thermalContext};
    for (const std::int64_t step : contextLadder) {
        // The step equal to the thermal context is skipped because that context already opens the
        // list. For 6000 with a floor of 1024 the result is 6000, 4096, 2048, 1024.
        if (step < thermalContext && step >= floor) {
            out.push_back(step);
        }
    }
    // Adds a floor that lies off the ladder, and avoids a duplicate when the last step already was
    // the floor: 3000 with a floor of 700 gives 3000, 2048, 1024, 700.
    if (floor != out.back() && floor < thermalContext) {
        out.push_back(floor);
    }
    return out;
}

// Returns views of string literals, so the result outlives the call.
std::string_view headlineFor(CompatibilityClass compatibility, bool measuredHere, bool canLoadNow) {
    switch (compatibility) {
    case CompatibilityClass::excellentFit:
        return measuredHere ? "Ran well on this device."
                            : "Likely to run comfortably on this device.";
    case CompatibilityClass::compatible:
        return measuredHere ? "Ran on this device." : "Should run on this device.";
    case CompatibilityClass::memoryIntensive:
        // Tested before the measurement: a model that once ran here still gets this sentence when
        // it can't load now.
        if (!canLoadNow) {
            return "Probably too large to load right now.";
        }
        return measuredHere ? "Ran on this device, using most of its memory."
                            : "May run, with little memory to spare.";
    case CompatibilityClass::experimental:
        return canLoadNow ? "Untested: it may or may not work on this device."
                          : "Untested, and probably too large to load right now.";
    case CompatibilityClass::unsupported:
        // With no default label, a compiler can warn when a class is added without a sentence.
        break;
    }
    return "Cannot run on this device with this version of Zorva.";
}

} // namespace

std::string_view title(CompatibilityClass value) {
    switch (value) {
    case CompatibilityClass::excellentFit:
        return "Excellent Fit";
    case CompatibilityClass::compatible:
        return "Compatible";
    case CompatibilityClass::memoryIntensive:
        return "Memory Intensive";
    case CompatibilityClass::experimental:
        return "Experimental";
    case CompatibilityClass::unsupported:
        return "Unsupported";
    }
    return {};
}

std::string_view title(CompatibilityBasis value) {
    switch (value) {
    case CompatibilityBasis::measuredOnThisDevice:
        return "Measured on this device";
    case CompatibilityBasis::measuredElsewhere:
        return "Measured on another machine";
    case CompatibilityBasis::estimated:
        return "Estimated";
    }
    return {};
}

double CompatibilityReport::memoryRatio() const {
    if (budgetBytes <= 0) {
        // Infinity exceeds any finite ratio limit, so an absent budget can't pass for a roomy one.
        return std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(estimatedNeedBytes) / static_cast<double>(budgetBytes);
}

std::int64_t CompatibilityEngine::nominalGigabytes(std::int64_t bytes) {
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    if (bytes <= 0) {
        return 0;
    }
    // Rounds up by remainder instead of adding gib - 1 first, which could overflow near the top of
    // the range. Exactly 2^33 bytes give 8, one byte more gives 9.
    return bytes / gib + (bytes % gib != 0 ? 1 : 0);
}

// An empty context asks for a default, while a given one is capped by the card and then raised to
// at least 256. Fitting is worked out before the blocking checks, so even an unsupported report
// carries its memory figures. The policy sets the ratios and the comfort floor but not the budget
// itself.
CompatibilityReport
CompatibilityEngine::assess(const LocalModelCard &card, std::optional<std::int64_t> context,
                            const DeviceFacts &device, const MemoryReading &memory,
                            ThermalLevel thermal, const RuntimeSupport &runtimeSupport,
                            std::span<const ModelMeasurement> measured, const Policy &policy) {
    // A card stating 0 or less counts as 1, which keeps the smallest context considered below
    // above zero.
    const std::int64_t ctx = std::max<std::int64_t>(card.contextLength, 1);
    CompatibilityReport report;
    report.modelID = card.id;

    // Memory rules.
    const MemoryGovernor governor(device.platform);
    const ModelMemoryProfile profile = card.memoryProfile();
    report.physicalBytes = memory.physicalBytes;
    report.availableBytes = memory.availableBytes;
    report.physicalBudgetBytes =
        std::max<std::int64_t>(truncatedShare(memory.physicalBytes, governor.physicalShare), 0);
    // An unknown reading leaves the budget empty rather than 0, so the sentence about memory
    // pressure is not triggered by a missing figure.
    if (memory.availableBytes) {
        report.availableBudgetBytes =
            truncatedShare(*memory.availableBytes, governor.availableShare);
    }
    // This budget decides what fits and the ratio; the physical one above decides whether the
    // model is ruled out for good.
    report.budgetBytes = governor.budget(memory);
    report.weightsBytes = profile.weightsBytes;

    // Heat.
    const ThermalDecision decision = ThermalGovernor{}.decision(thermal);
    report.thermal = thermal;
    report.thermalFactor = decision.contextFactor;

    // Measurements: the caller's of this model, then the card's own record.
    std::vector<ModelMeasurement> runs;
    // The caller's runs go in before the card's own record, and both lookups below take the first
    // match, so the caller's runs win.
    for (const ModelMeasurement &run : measured) {
        if (run.modelID == card.id) {
            runs.push_back(run);
        }
    }
    if (auto own = ModelMeasurement::fromCard(card)) {
        runs.push_back(std::move(*own));
    }
    // This iterator is used again for the peak memory further down, so runs must not change after
    // this point.
    const auto onDevice = std::find_if(runs.begin(), runs.end(), [&](const ModelMeasurement &run) {
        return run.wasTaken(device);
    });
    if (onDevice != runs.end()) {
        report.basis = CompatibilityBasis::measuredOnThisDevice;
        report.measurement = *onDevice;
    } else if (!runs.empty()) {
        report.basis = CompatibilityBasis::measuredElsewhere;
        report.measurement = runs.front();
    } else {
        report.basis = CompatibilityBasis::estimated;
    }

    // Contexts.
    std::int64_t requested = 0;
    // A request above the card's length is cut to it: 100000 on a card of 32768 gives 32768.
    if (context) {
        requested = std::min(*context, ctx);
    } else {
        const std::int64_t platformCap = DeviceFacts::isDesktop(device.platform) ? 32768 : 8192;
        requested = std::min({platformCap, ctx, governor.defaultContext(memory)});
    }
    requested = std::max<std::int64_t>(requested, 256);
    report.requestedContext = requested;
    std::int64_t thermalContext = requested;
    // A factor of 0 or less, or of 1 or more, leaves the context alone; whether heat forbids
    // running is settled by allowsNewGeneration. With 0.5, a request of 8192 becomes 4096, while
    // 1500 would become 750 and is held at 1024 if the card allows that much.
    if (decision.contextFactor > 0 && decision.contextFactor < 1) {
        thermalContext = std::max(
            static_cast<std::int64_t>(static_cast<double>(requested) * decision.contextFactor),
            std::min<std::int64_t>(ctx, 1024));
    }
    // Including the thermal context keeps the floor from rising above the first candidate when
    // that one is shorter than 1024.
    const std::int64_t floor = std::min({ctx, thermalContext, std::int64_t{1024}});
    const std::vector<std::int64_t> candidates = candidateContexts(thermalContext, floor);

    // Need at a context.
    std::int64_t fixedNeed = profile.weightsBytes + MemoryGovernor::defaultOverheadBytes;
    // A peak measured on this device can raise the fixed part but not lower it: against an
    // estimate of 5 GB, a peak of 6 GB gives 6 and a peak of 4 GB leaves 5. Runs from other
    // machines don't count here.
    if (onDevice != runs.end() && onDevice->peakMemoryBytes) {
        fixedNeed = std::max(fixedNeed, *onDevice->peakMemoryBytes);
    }
    // The cache is taken to grow linearly, so the cost of one token is enough to price any
    // context.
    const std::int64_t costPerToken = governor.kvCacheBytes(profile, 1);
    const auto need = [&](std::int64_t tokens) { return fixedNeed + costPerToken * tokens; };

    std::vector<std::int64_t> fitting;
    // Keeps the order of the candidates, so fitting runs from the largest context to the smallest.
    for (const std::int64_t candidate : candidates) {
        if (need(candidate) <= report.budgetBytes) {
            fitting.push_back(candidate);
        }
    }
    // A thermal context shorter than the comfort floor lowers the threshold, so a short request
    // can still meet it.
    const std::int64_t threshold = std::min(thermalContext, policy.comfortFloor);
    const double comfortable = policy.comfortableRatio * static_cast<double>(report.budgetBytes);
    std::optional<std::int64_t> chosenFit;
    // First choice is the largest context that stays comfortable. With a budget of 8 GiB, a ratio
    // of 0.75, a fixed need of 5 GiB and 256 KiB per token, 8192 needs 7 GiB and fits, but 4096
    // needs 6 GiB and is taken.
    for (const std::int64_t candidate : fitting) {
        if (candidate >= threshold && static_cast<double>(need(candidate)) <= comfortable) {
            chosenFit = candidate;
            break;
        }
    }
    if (!chosenFit) {
        // When nothing is comfortable, the smallest context at or above the threshold wins, to
        // leave the most memory spare. With a fixed need of 6.5 GiB in the same example, 4096 and
        // 2048 both fit and 2048 is taken.
        for (auto it = fitting.rbegin(); it != fitting.rend(); ++it) {
            if (*it >= threshold) {
                chosenFit = *it;
                break;
            }
        }
    }
    // What is left here lies below the threshold, so the largest of it is taken: a fixed need of
    // 7.6 GiB leaves just 1024.
    if (!chosenFit && !fitting.empty()) {
        chosenFit = fitting.front();
    }
    const bool fits = chosenFit.has_value();
    // If nothing fits, the figures describe the floor, so the report quotes the smallest need.
    const std::int64_t chosen = chosenFit.value_or(floor);

    // Figures.
    report.estimatedNeedBytes = need(chosen);
    const double ratio = report.budgetBytes < 1 ? std::numeric_limits<double>::infinity()
                                                : static_cast<double>(report.estimatedNeedBytes) /
                                                      static_cast<double>(report.budgetBytes);
    const std::int64_t smallestNeed = need(floor);
    report.kvCacheBytes = governor.kvCacheBytes(profile, chosen);
    // A measured peak above the estimate shows up here, since the weights are reported as they
    // are.
    report.runtimeOverheadBytes = fixedNeed - profile.weightsBytes;
    report.fit = governor.verdict(profile, chosen, memory);

    const bool needsVision = std::find(card.capabilities.begin(), card.capabilities.end(),
                                       core::Capability::vision) != card.capabilities.end();
    report.runtime = runtimeSupport.verdict(card.architecture, needsVision);

    // Context note.
    if (fits && chosen < requested) {
        std::string_view cause = "to stay within this device's memory";
        if (thermalContext < requested) {
            // Heat alone explains a choice at the thermal context. Asked for 8192 and held to 4096
            // by heat, a choice of 4096 names the heat, and 2048 names the memory too.
            cause = chosen >= thermalContext ? "because the device is hot"
                                             : "because the device is hot and to stay within its "
                                               "memory";
        }
        report.contextNote = fmt::format("Context reduced from {} to {} tokens {}.",
                                         grouped(requested), grouped(chosen), cause);
    }

    // Blocking reasons.
    std::vector<std::string> blocking;
    if (card.status == ModelStatus::unsupported) {
        blocking.push_back(card.statusNote.value_or("This model is listed as unsupported."));
    }
    if (const auto reason = report.runtime.reason()) {
        blocking.push_back(*reason);
    }
    if (card.minimumOS) {
        const auto minimum = VersionNumber::parse(*card.minimumOS);
        const auto running = VersionNumber::parse(device.osVersion);
        // A version that can't be parsed, on either side, does not block the model.
        if (minimum && running && *running < *minimum) {
            blocking.push_back(fmt::format("It needs OS version {} or later; this device runs {}.",
                                           minimum->description(), device.osVersion));
        }
    }
    // Compared with the physical budget, not the current one, so a passing shortage is not
    // reported as unsupported. A smallest need of 5 GB with 6 GB physical and 3 GB usable now
    // passes here and ends as memory intensive.
    if (report.physicalBudgetBytes < smallestNeed) {
        blocking.push_back(fmt::format(
            "It needs about {} even with the smallest context, more than the {} one app can use "
            "on a device with {} of memory.",
            MemoryGovernor::format(smallestNeed),
            MemoryGovernor::format(report.physicalBudgetBytes),
            MemoryGovernor::format(memory.physicalBytes)));
    }
    // The context found above is withheld here, while the figures, the basis and the context note
    // stay in the report.
    if (!blocking.empty()) {
        report.compatibility = CompatibilityClass::unsupported;
        report.reasons = std::move(blocking);
        report.canLoadNow = false;
        report.recommendedContext = std::nullopt;
        report.headline = std::string(headlineFor(CompatibilityClass::unsupported, false, false));
        return report;
    }

    // Class.
    const std::int64_t nominal = nominalGigabytes(memory.physicalBytes);
    const bool memoryFloorMet = card.minimumDeviceMemoryGB <= static_cast<double>(nominal);
    // The card's status comes before the ratios, so an untested model is not called an excellent
    // fit however small it is.
    if (card.status == ModelStatus::experimental) {
        report.compatibility = CompatibilityClass::experimental;
        report.reasons.push_back(card.statusNote.value_or(
            "Nobody has run this model with Zorva yet: it may fail to load or answer poorly."));
    } else if (!fits || ratio > policy.comfortableRatio) {
        report.compatibility = CompatibilityClass::memoryIntensive;
    } else if (ratio <= policy.excellentRatio && chosen == requested &&
               (thermal == ThermalLevel::nominal || thermal == ThermalLevel::fair) &&
               memoryFloorMet) {
        // Needs the full requested context as well as a low ratio: a context cut by heat or memory
        // gives compatible at best. At a limit of 0.45, 4.5 GB of a 10 GB budget still passes.
        report.compatibility = CompatibilityClass::excellentFit;
    } else {
        report.compatibility = CompatibilityClass::compatible;
    }

    // Memory sentences.
    const std::string needText = MemoryGovernor::format(report.estimatedNeedBytes);
    const std::string budgetText = MemoryGovernor::format(report.budgetBytes);
    if (fits && ratio > policy.comfortableRatio) {
        report.reasons.push_back(fmt::format("About {} of the {} usable on this device would be "
                                             "taken: other apps may be closed by the system while "
                                             "it runs.",
                                             needText, budgetText));
    } else if (fits) {
        report.reasons.push_back(
            fmt::format("About {} needed of the {} usable on this device.", needText, budgetText));
    } else {
        report.reasons.push_back(fmt::format(
            "About {} is needed and only {} is usable right now because the system has little "
            "free memory. Closing other apps may be enough.",
            needText, budgetText));
    }
    // Missing the catalogue's floor rules out an excellent fit and adds this sentence, but does
    // not block the model.
    if (!memoryFloorMet) {
        report.reasons.push_back(
            fmt::format("The catalogue asks for a device with {} GB of memory; this one has {} GB.",
                        gigabytesText(card.minimumDeviceMemoryGB), nominal));
    }
    if (memory.availableBytes && report.availableBudgetBytes &&
        *report.availableBudgetBytes < report.physicalBudgetBytes) {
        report.reasons.push_back(fmt::format("Memory is under pressure at the moment: {} is "
                                             "available to the app.",
                                             MemoryGovernor::format(*memory.availableBytes)));
    }
    if (report.contextNote) {
        report.reasons.push_back(*report.contextNote);
    }
    if (decision.warning) {
        report.reasons.push_back(*decision.warning);
    }
    // The measurement was set together with the basis, so both measured cases can read it without
    // a test.
    switch (report.basis) {
    case CompatibilityBasis::measuredOnThisDevice:
        report.reasons.push_back(
            fmt::format("Measured on this device: {}.", report.measurement->speedText()));
        break;
    case CompatibilityBasis::measuredElsewhere:
        report.reasons.push_back(fmt::format(
            "Measured on another machine ({}): {}. Speed and memory on this device will differ.",
            report.measurement->machine, report.measurement->speedText()));
        break;
    case CompatibilityBasis::estimated:
        report.reasons.emplace_back(
            "Nobody has measured this model yet: the memory figures are computed from the file "
            "sizes.");
        break;
    }

    // Heat can forbid loading while a context fits, so recommendedContext may be set when
    // canLoadNow is false.
    report.canLoadNow = decision.allowsNewGeneration && fits;
    report.recommendedContext = chosenFit;
    // Replaces the headline of whichever class was found; the class and the reasons stay as they
    // are.
    if (thermal == ThermalLevel::critical) {
        report.headline = "The device is too hot to run a model right now.";
    } else {
        report.headline = std::string(headlineFor(
            report.compatibility, report.basis == CompatibilityBasis::measuredOnThisDevice,
            report.canLoadNow));
    }
    return report;
}

// Takes fresh readings at each call, so two calls may disagree as memory and heat change. The
// budgets come from the MemoryReading, not from the physical size held in DeviceFacts.
CompatibilityReport CompatibilityEngine::assessNow(const LocalModelCard &card,
                                                   std::optional<std::int64_t> context,
                                                   std::span<const ModelMeasurement> measured) {
    return assess(card, context, DeviceFacts::current(), MemoryReading::current(),
                  currentThermalLevel(), RuntimeSupport::installed(), measured);
}

} // namespace zorva::local
