/*
 * Ranks model cards for one goal on one device and words the outcome for the user. recommend() has
 * the compatibility engine assess each card, drops the cards exclusionReason() rejects, scores the
 * rest with values from 0 to 1 under the goal's row of weights(), and sorts them into a primary
 * pick and up to three alternatives. The sentences come from reasons(), whose order matters
 * because because() quotes just the first three. Component names tie the weight table to the
 * values computed in recommend(), so both must spell them alike. When no pick qualifies as
 * primary, the result carries a sentence saying why.
 */
#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorva::local {
namespace {

bool hasCapability(const LocalModelCard &card, core::Capability capability) {
    return std::find(card.capabilities.begin(), card.capabilities.end(), capability) !=
           card.capabilities.end();
}

bool thinks(const LocalModelCard &card) {
    return card.thinking && card.thinking->supported;
}

// An image check that was never made and one that failed both give false here; exclusionReason()
// tells them apart by comparing with false itself.
bool imageValidated(const LocalModelCard &card) {
    return card.validation && card.validation->image == true;
}

// 0...1; not-a-number reads as 0.
double clamped(double value) {
    // The test for not-a-number must come first: std::min would pass it through, and a score that
    // is not a number would break the ordering the sort of the picks relies on.
    if (std::isnan(value) || value < 0) {
        return 0;
    }
    return std::min(value, 1.0);
}

// Turns the compatibility class into the "fit" component. A card that reaches the scoring is never
// unsupported, since exclusionReason() has already removed those, so the final 0 is just the floor
// of the scale.
double fitValue(const CompatibilityReport &report) {
    switch (report.compatibility) {
    case CompatibilityClass::excellentFit:
        return 1.0;
    case CompatibilityClass::compatible:
        return 0.8;
    case CompatibilityClass::memoryIntensive:
        // A memory-intensive model keeps some value while it can be loaded now; otherwise it drops
        // to 0.1, below an experimental model of either kind.
        return report.canLoadNow ? 0.35 : 0.1;
    case CompatibilityClass::experimental:
        // The budget is tested before the division, so a budget of zero gives 0.25 instead of
        // dividing by it. A need of 6 GB in a budget of 8 GB is exactly 0.75 and gives 0.6; 7 GB
        // of 8 GB is 0.875 and gives 0.25.
        return report.budgetBytes > 0 && static_cast<double>(report.estimatedNeedBytes) /
                                                 static_cast<double>(report.budgetBytes) <=
                                             0.75
                   ? 0.6
                   : 0.25;
    case CompatibilityClass::unsupported:
        break;
    }
    return 0;
}

// Speed counts on a logarithmic scale, where each tenfold gain adds a third: 2 tokens per second
// give 0, 20 give about 0.33 and 2000 or more give 1.
double speedValue(const CompatibilityReport &report) {
    if (!report.measurement || report.measurement->tokensPerSecond <= 0) {
        // An unmeasured model gets a middling value, the same as about 16 tokens per second
        // measured on this device. A model measured as slower than that therefore ranks below an
        // unmeasured one on this component. Zero and negative speeds end here too, which keeps
        // them out of the logarithm.
        return 0.3;
    }
    constexpr double log10Of2 = 0.3010299956639812;
    // A figure that was not measured on this device is discounted by a fifth, so 200 tokens per
    // second count about 0.53 instead of 0.67.
    const double f = report.basis == CompatibilityBasis::measuredOnThisDevice ? 1.0 : 0.8;
    return f *
           std::min(std::max((std::log10(report.measurement->tokensPerSecond) - log10Of2) / 3, 0.0),
                    1.0);
}

// The reason why no card of an image goal remained, or of any other goal.
std::string noPickReason(AdvisorGoal goal, std::size_t candidates) {
    if (goal == AdvisorGoal::imageAnalysis) {
        return "The models that accept images are either unsupported by this version of Zorva or "
               "too large for this device.";
    }
    return fmt::format("None of the {} available models can run on this device right now "
                       "(unsupported, or too large for its memory).",
                       candidates);
}

// The reason a card is left out for the goal, if it is.
std::optional<std::string> exclusionReason(AdvisorGoal goal, const LocalModelCard &card,
                                           const CompatibilityReport &report) {
    // The checks run from the general to the goal's own, and the first that applies is the one the
    // user reads. For an unsupported card the engine's first reason is preferred to the stock
    // sentence.
    if (report.compatibility == CompatibilityClass::unsupported) {
        return report.reasons.empty() ? std::string("Not supported on this device.")
                                      : report.reasons.front();
    }
    if (!report.recommendedContext) {
        return "Does not fit in the memory available on this device right now.";
    }
    if (goal == AdvisorGoal::imageAnalysis && !hasCapability(card, core::Capability::vision)) {
        return "Does not accept images.";
    }
    // Only a recorded failure excludes the card. A card whose image input was never tried stays in
    // and gets the lower match of 0.7 in matchScore().
    if (goal == AdvisorGoal::imageAnalysis && card.validation && card.validation->image == false) {
        return "Image input was tried with this model and did not work.";
    }
    return std::nullopt;
}

} // namespace

std::string_view title(AdvisorGoal goal) {
    switch (goal) {
    case AdvisorGoal::everydayChat:
        return "Everyday chat";
    case AdvisorGoal::advancedReasoning:
        return "Advanced reasoning";
    case AdvisorGoal::mathematics:
        return "Mathematics";
    case AdvisorGoal::programming:
        return "Programming";
    case AdvisorGoal::imageAnalysis:
        return "Image analysis";
    case AdvisorGoal::multilingual:
        return "Multilingual";
    case AdvisorGoal::fastest:
        return "Fastest answers";
    case AdvisorGoal::bestQuality:
        return "Highest quality";
    case AdvisorGoal::lowestMemory:
        return "Lowest memory use";
    case AdvisorGoal::offlinePrivacy:
        break;
    }
    return "Offline and private";
}

// Worded to follow "A good fit for" or "possibly suited to" in a summary, so each phrase must read
// as a noun in the middle of a sentence, in lower case.
std::string_view phrase(AdvisorGoal goal) {
    switch (goal) {
    case AdvisorGoal::everydayChat:
        return "everyday chat";
    case AdvisorGoal::advancedReasoning:
        return "step-by-step reasoning";
    case AdvisorGoal::mathematics:
        return "mathematics";
    case AdvisorGoal::programming:
        return "programming";
    case AdvisorGoal::imageAnalysis:
        return "image analysis";
    case AdvisorGoal::multilingual:
        return "working in several languages";
    case AdvisorGoal::fastest:
        return "fast answers";
    case AdvisorGoal::bestQuality:
        return "answer quality";
    case AdvisorGoal::lowestMemory:
        return "low memory use";
    case AdvisorGoal::offlinePrivacy:
        break;
    }
    return "offline, private use";
}

// recommend() sets a reason whenever it finds no primary pick, so the last sentence serves a
// Recommendation that was filled in some other way.
std::string Recommendation::headline() const {
    if (primary) {
        return primary->summary;
    }
    if (nothingSuitableReason) {
        return *nothingSuitableReason;
    }
    return "Nothing suitable was found for " + std::string(phrase(goal)) + ".";
}

// Each row adds up to 1, which keeps the scores of different goals on the same scale; a changed
// weight has to be balanced within its row. A name that is absent from a row counts like a weight
// of 0. The table is built on the first call and lives until the program ends, so references into
// it stay valid.
const ModelAdvisor::Weights &ModelAdvisor::weights() {
    static const Weights table = [] {
        using G = AdvisorGoal;
        const std::map<std::string, double, std::less<>> focused{
            {"match", 0.4}, {"fit", 0.2}, {"speed", 0.05}, {"quality", 0.3}, {"installed", 0.05}};
        return Weights{
            {G::everydayChat,
             {{"match", 0.3},
              {"fit", 0.3},
              {"speed", 0.15},
              {"quality", 0.15},
              {"installed", 0.1}}},
            {G::advancedReasoning, focused},
            {G::mathematics, focused},
            {G::programming, focused},
            {G::imageAnalysis,
             {{"match", 0.35},
              {"fit", 0.3},
              {"speed", 0.05},
              {"quality", 0.2},
              {"installed", 0.1}}},
            {G::multilingual, focused},
            {G::fastest,
             {{"match", 0}, {"fit", 0.2}, {"speed", 0.7}, {"small", 0.05}, {"installed", 0.05}}},
            {G::bestQuality,
             {{"match", 0}, {"fit", 0.25}, {"speed", 0}, {"quality", 0.7}, {"installed", 0.05}}},
            {G::lowestMemory,
             {{"match", 0}, {"fit", 0.15}, {"speed", 0}, {"small", 0.8}, {"installed", 0.05}}},
            {G::offlinePrivacy,
             {{"match", 0},
              {"fit", 0.3},
              {"speed", 0.1},
              {"quality", 0.15},
              {"small", 0.1},
              {"installed", 0.35}}},
        };
    }();
    return table;
}

// Goals about speed, quality, memory or privacy have no tag. For them reasons() leaves out the
// sentences on tags and starts with the compatibility class.
std::optional<std::string_view> ModelAdvisor::goalTag(AdvisorGoal goal) {
    switch (goal) {
    case AdvisorGoal::everydayChat:
        return ModelTag::general;
    case AdvisorGoal::advancedReasoning:
        return ModelTag::reasoning;
    case AdvisorGoal::mathematics:
        return ModelTag::math;
    case AdvisorGoal::programming:
        return ModelTag::coding;
    case AdvisorGoal::imageAnalysis:
        return ModelTag::vision;
    case AdvisorGoal::multilingual:
        return ModelTag::multilingual;
    case AdvisorGoal::fastest:
    case AdvisorGoal::bestQuality:
    case AdvisorGoal::lowestMemory:
    case AdvisorGoal::offlinePrivacy:
        break;
    }
    return std::nullopt;
}

// How well the card's declared strengths suit the goal. Reasoning ability stands in partly for a
// missing tag: a thinking model without the math tag gets 0.6 for mathematics, and 0.4 for
// programming without the coding tag. The goals without a tag return 0, which costs nothing
// because their rows give "match" a weight of 0.
double ModelAdvisor::matchScore(AdvisorGoal goal, const LocalModelCard &card) {
    const bool reasoningCapable = card.hasTag(ModelTag::reasoning) ||
                                  hasCapability(card, core::Capability::reasoning) || thinks(card);
    switch (goal) {
    case AdvisorGoal::everydayChat:
        if (card.hasTag(ModelTag::general)) {
            return 1.0;
        }
        return std::find(card.supportedTasks.begin(), card.supportedTasks.end(), "chat") !=
                       card.supportedTasks.end()
                   ? 0.6
                   : 0.3;
    case AdvisorGoal::advancedReasoning:
        return reasoningCapable ? 1.0 : 0.2;
    case AdvisorGoal::mathematics:
        return card.hasTag(ModelTag::math) ? 1.0 : reasoningCapable ? 0.6 : 0.2;
    case AdvisorGoal::programming:
        return card.hasTag(ModelTag::coding) ? 1.0 : reasoningCapable ? 0.4 : 0.2;
    case AdvisorGoal::imageAnalysis:
        return imageValidated(card) ? 1.0 : 0.7;
    case AdvisorGoal::multilingual:
        return card.hasTag(ModelTag::multilingual) ? 1.0 : 0.2;
    case AdvisorGoal::fastest:
    case AdvisorGoal::bestQuality:
    case AdvisorGoal::lowestMemory:
    case AdvisorGoal::offlinePrivacy:
        break;
    }
    return 0;
}

double ModelAdvisor::qualityScore(const LocalModelCard &card) {
    // Without a parameter count, two parameters are assumed per byte of weights, as at 4 bits
    // each: 4 billion bytes stand for 8 billion parameters. The minimum of 1 keeps this estimate
    // from taking the logarithm of zero.
    const std::int64_t parameters =
        card.parameterCount.value_or(std::max<std::int64_t>(card.weightsBytes() * 2, 1));
    // log10(8e9) - 8: 100 million parameters give 0, 8 billion give 1.
    double q = (std::log10(static_cast<double>(parameters)) - 8) / 1.9030899869919438;
    // Fewer than 4 bits cost 0.15, so 8 billion parameters at 3 bits give 0.85. An unreadable
    // quantization text costs nothing. The clamp comes after the deduction, so a small model
    // cannot fall below 0.
    if (const auto bits = quantizationBits(card.quantization); bits && *bits < 4) {
        q -= 0.15;
    }
    return clamped(q);
}

std::optional<std::int64_t> ModelAdvisor::quantizationBits(std::string_view text) {
    // The first match of "(\d+)[- ]?bit": a shorter run of the same digits is followed by a
    // digit, so only whole runs can match.
    const std::string lower = core::text::lowercased(text);
    // The view points into `lower`, which has to stay alive and unchanged while the scan runs.
    const std::string_view s = lower;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < s.size();) {
        if (!isDigit(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && isDigit(s[end])) {
            ++end;
        }
        // At most one separator is skipped. In "v2 4-bit" the run "2" leaves " 4-bit", which is
        // not "bit" after the space, so the scan goes on to "4" and returns 4.
        std::string_view rest = s.substr(end);
        if (rest.starts_with('-') || rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        if (rest.starts_with("bit")) {
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + end, value);
            // A run of digits too long for 64 bits ends the search with no answer, even if another
            // match would follow.
            if (ec != std::errc() || ptr != s.data() + end) {
                return std::nullopt;
            }
            return value;
        }
        i = end;
    }
    return std::nullopt;
}

// Gathers the reasons as sentence parts without a capital or a full stop, most telling first. At
// least three always come out: the compatibility class, the speed, and the download or installed
// state. `match` is the value from matchScore(), and `anyTagged` tells whether some candidate
// carries the goal's tag.
std::vector<std::string> ModelAdvisor::reasons(AdvisorGoal goal, const LocalModelCard &card,
                                               const CompatibilityReport &report, bool isInstalled,
                                               double match, bool anyTagged) {
    std::vector<std::string> out;
    if (const auto tag = goalTag(goal)) {
        const std::string tagTitle = core::text::lowercased(ModelTag::title(*tag));
        if (card.hasTag(*tag)) {
            out.push_back("it is tagged for " + tagTitle + " use");
        } else if (goal == AdvisorGoal::imageAnalysis) {
            // The card needs no further check here, because exclusionReason() has removed those
            // without vision before the reasons are written.
            out.emplace_back("it accepts images");
        } else if (goal == AdvisorGoal::advancedReasoning && match == 1.0) {
            // Comparing with 1.0 is exact, since matchScore() returns that very constant. Cards
            // with the reasoning tag took the first branch, so this one is for models that reason
            // by capability or thinking mode alone.
            out.emplace_back("it can reason step by step before answering");
        } else if (anyTagged) {
            out.push_back("it is a general model, not one tagged for " + tagTitle + " use");
        } else {
            out.push_back("no available model is tagged for " + tagTitle +
                          " use, and this is a general model");
        }
        if (goal == AdvisorGoal::imageAnalysis && imageValidated(card)) {
            out.emplace_back("image input was exercised when it was checked");
        }
    }
    if ((goal == AdvisorGoal::advancedReasoning || goal == AdvisorGoal::mathematics ||
         goal == AdvisorGoal::programming) &&
        thinks(card)) {
        out.emplace_back(card.thinking->toggleable ? "its thinking mode can be switched on or off"
                                                   : "it always thinks before answering");
    }
    const bool measuredHere = report.basis == CompatibilityBasis::measuredOnThisDevice;
    out.push_back("its compatibility class here is \u201c" +
                  std::string(title(report.compatibility)) + "\u201d: about " +
                  MemoryGovernor::format(report.estimatedNeedBytes) + " needed of " +
                  MemoryGovernor::format(report.budgetBytes) + " usable" +
                  (measuredHere ? "" : " (estimate)"));
    if (report.measurement) {
        out.push_back("it was measured at " + report.measurement->speedText() + " " +
                      (measuredHere
                           ? std::string("on this device")
                           : "on " + report.measurement->machine + ", not on this device"));
    } else {
        out.emplace_back("its speed has not been measured");
    }
    if (card.status == ModelStatus::experimental) {
        out.emplace_back("it is experimental: nobody has run it with Zorva yet");
    } else if (card.status == ModelStatus::verified) {
        if (card.verified && card.verified->platform == "iOS") {
            out.emplace_back("it was downloaded, loaded and run end to end on an iPhone");
        } else if (card.verified && card.verified->platform == core::DeviceName::system) {
            out.push_back("it was downloaded, loaded and run end to end on a " +
                          std::string(core::DeviceName::noun) + " (not on an iPhone)");
        } else {
            out.emplace_back("it is listed as checked, without a recorded measurement");
        }
    }
    if ((goal == AdvisorGoal::advancedReasoning || goal == AdvisorGoal::bestQuality) &&
        card.parameterCount) {
        out.push_back(fmt::format("it has {:.1f} billion parameters ({})",
                                  static_cast<double>(*card.parameterCount) / 1e9,
                                  card.quantization));
    }
    out.push_back(isInstalled ? std::string("it is already installed, so it works with no network "
                                            "at all")
                              : "its download is " + MemoryGovernor::format(card.totalBytes));
    if (goal == AdvisorGoal::offlinePrivacy) {
        out.emplace_back(
            "it runs entirely on the device: prompts and answers are not sent anywhere");
    }
    // The note is a sentence of its own and has to fit into a list: its first character is lowered
    // and its full stops at the end go, since because() adds the separators and the final stop.
    // "Long chats are cut." becomes "long chats are cut".
    if (report.contextNote && !report.contextNote->empty()) {
        const std::string_view note = *report.contextNote;
        const std::string_view first = core::text::prefix(note, 1);
        std::string_view rest = note.substr(first.size());
        while (rest.starts_with('.')) {
            rest.remove_prefix(1);
        }
        while (rest.ends_with('.')) {
            rest.remove_suffix(1);
        }
        out.push_back(core::text::lowercased(first) + std::string(rest));
    }
    return out;
}

// Joins up to three reasons into the end of a sentence: two give "a; and b.", three give "a; b;
// and c.". Semicolons are used because a reason may hold commas itself.
std::string ModelAdvisor::because(std::span<const std::string> reasons) {
    const std::span<const std::string> counted =
        reasons.first(std::min<std::size_t>(reasons.size(), 3));
    if (counted.empty()) {
        return "it can run here.";
    }
    if (counted.size() == 1) {
        return counted[0] + ".";
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < counted.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        out += counted[i];
    }
    return out + "; and " + counted.back() + ".";
}

Recommendation ModelAdvisor::recommend(AdvisorGoal goal, std::span<const LocalModelCard> candidates,
                                       const std::set<std::string, std::less<>> &installed,
                                       const DeviceFacts &device,
                                       std::span<const ModelMeasurement> measurements,
                                       const std::optional<MemoryReading> &memory,
                                       ThermalLevel thermal, const RuntimeSupport &runtimeSupport) {
    // Without a memory reading the device's whole physical memory is assumed, and the other two
    // figures stay unset.
    const MemoryReading reading =
        memory.value_or(MemoryReading{device.physicalMemoryBytes, std::nullopt, std::nullopt});
    const std::optional<std::string_view> tag = goalTag(goal);
    // Looks at all candidates, including those excluded later, because the wording speaks of the
    // models available and not of those that fit.
    const bool anyTagged =
        !tag || std::any_of(candidates.begin(), candidates.end(),
                            [&](const LocalModelCard &card) { return card.hasTag(*tag); });

    // Pointers avoid copying the cards while sorting. Going through them by id makes the list of
    // excluded models independent of the order the caller passed.
    std::vector<const LocalModelCard *> sorted;
    sorted.reserve(candidates.size());
    for (const auto &card : candidates) {
        sorted.push_back(&card);
    }
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const LocalModelCard *a, const LocalModelCard *b) { return a->id < b->id; });

    // Both results live in static storage, so the reference outlasts the lambda. A goal without a
    // row would score 0 for every card and leave the ranking to the tie-breakers.
    const auto &row = [&]() -> const std::map<std::string, double, std::less<>> & {
        static const std::map<std::string, double, std::less<>> none;
        const auto found = weights().find(goal);
        return found == weights().end() ? none : found->second;
    }();

    Recommendation out;
    out.goal = goal;
    std::vector<Recommendation::Pick> picks;
    for (const LocalModelCard *card : sorted) {
        CompatibilityReport report = CompatibilityEngine::assess(
            *card, std::nullopt, device, reading, thermal, runtimeSupport, measurements);
        if (auto reason = exclusionReason(goal, *card, report)) {
            out.excluded.push_back({card->id, std::move(*reason)});
            continue;
        }
        const bool isInstalled = installed.contains(card->id);
        const double match = matchScore(goal, *card);
        // Values may leave the range here and are clamped when stored. "small" compares the need
        // with 2^33 bytes: 2 GiB give 0.75, and 8 GiB or more give 0.
        const std::pair<std::string_view, double> values[] = {
            {"match", match},
            {"fit", fitValue(report)},
            {"speed", speedValue(report)},
            {"quality", qualityScore(*card)},
            {"small",
             1 - std::min(static_cast<double>(report.estimatedNeedBytes) / double(1LL << 33), 1.0)},
            {"installed", isInstalled ? 1.0 : 0.0},
        };
        Recommendation::Pick pick;
        double sum = 0;
        for (const auto &[name, value] : values) {
            const auto weight = row.find(name);
            // Components without weight are left out entirely, so a pick lists just what took part
            // in its score.
            if (weight == row.end() || !(weight->second > 0)) {
                continue;
            }
            pick.components.push_back({std::string(name), clamped(value), weight->second});
            sum += pick.components.back().contribution();
        }
        // Rounding to four decimals turns tiny differences into ties for the next sort keys to
        // settle: 0.79504 and 0.79496 both become 0.795.
        pick.score = std::round(sum * 10'000) / 10'000;
        pick.reasons = reasons(goal, *card, report, isInstalled, match, anyTagged);
        pick.isExperimental = card->status == ModelStatus::experimental;
        pick.summary = std::string(pick.isExperimental
                                       ? "Experimental, not yet run with Zorva: possibly suited to"
                                       : "A good fit for") +
                       " " + std::string(phrase(goal)) + " on this device because " +
                       because(pick.reasons);
        pick.card = *card;
        // The report is moved last, after the scoring and reasons() have read it; moving it
        // earlier would leave them an emptied report.
        pick.compatibility = std::move(report);
        pick.isInstalled = isInstalled;
        picks.push_back(std::move(pick));
    }

    std::stable_sort(picks.begin(), picks.end(),
                     [](const Recommendation::Pick &a, const Recommendation::Pick &b) {
                         // Equal scores go to the installed model, then to the smaller download,
                         // then to the lower id, so picks with different ids always have a
                         // definite order.
                         if (a.score != b.score) {
                             return a.score > b.score;
                         }
                         if (a.isInstalled != b.isInstalled) {
                             return a.isInstalled;
                         }
                         if (a.card.totalBytes != b.card.totalBytes) {
                             return a.card.totalBytes < b.card.totalBytes;
                         }
                         return a.card.id < b.card.id;
                     });
    const auto primary =
        std::find_if(picks.begin(), picks.end(), [](const Recommendation::Pick &pick) {
            // The primary pick need not be the top one. If an experimental model leads with 0.9
            // and a tried one that can load now has 0.8, the second becomes primary and the first
            // heads the alternatives.
            return !pick.isExperimental && pick.compatibility.canLoadNow;
        });
    if (primary != picks.end()) {
        out.primary = *primary;
    }
    for (const auto &pick : picks) {
        if (out.alternatives.size() == 3) {
            break;
        }
        // Without a primary pick the three best picks are all listed, including those that are
        // experimental or cannot be loaded at the moment.
        if (!out.primary || pick.id() != out.primary->id()) {
            out.alternatives.push_back(pick);
        }
    }

    if (!out.primary) {
        // The causes are tested from the widest to the narrowest, and later branches rely on the
        // earlier ones: noPickReason() is reached with at least one candidate and, for images,
        // with at least one that accepts them.
        if (candidates.empty()) {
            out.nothingSuitableReason = "There is no model to choose from.";
        } else if (goal == AdvisorGoal::imageAnalysis &&
                   std::none_of(candidates.begin(), candidates.end(), [](const auto &card) {
                       return hasCapability(card, core::Capability::vision);
                   })) {
            out.nothingSuitableReason = "No model that accepts images is available for this "
                                        "device yet, so nothing can be suggested for image "
                                        "analysis.";
        } else if (picks.empty()) {
            out.nothingSuitableReason = noPickReason(goal, candidates.size());
        } else if (std::any_of(picks.begin(), picks.end(),
                               [](const auto &pick) { return !pick.isExperimental; })) {
            // With no primary pick, a pick that is not experimental must have failed the test for
            // loading now, so waiting may help. If there is none, all remaining picks are
            // experimental.
            out.nothingSuitableReason = "No model can be loaded at the moment (the device is too "
                                        "hot or short of memory). Try again later.";
        } else {
            out.nothingSuitableReason = "Only experimental models match " +
                                        std::string(phrase(goal)) +
                                        " here. They are listed as alternatives, untested.";
        }
    }
    return out;
}

} // namespace zorva::local
