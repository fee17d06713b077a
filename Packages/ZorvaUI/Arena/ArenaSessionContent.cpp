/*
 * Works out the texts, choices and sizes that the views of a comparison show, from its lanes, its
 * session and the state of its synthesis. The functions take all they need as arguments and keep
 * nothing between calls, so views can ask again after any change. Where a comparison is blind and
 * not yet revealed, the flag passed in, or the one derived from the state, decides what is held
 * back so that the models stay unknown.
 */
#include "ZorvaUI/Arena/ArenaSessionContent.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorva::ui {

using persistence::ArenaEntryStatus;

namespace ArenaSessionContent {

// mode() finds a mode by comparing with these strings, so each mode needs its own. The return
// after the switch serves a value outside the enum.
std::string_view rawValue(ArenaSessionMode mode) {
    switch (mode) {
    case ArenaSessionMode::cards:
        return "cards";
    case ArenaSessionMode::compare:
        return "compare";
    case ArenaSessionMode::fusion:
        return "fusion";
    }
    return "cards";
}

// Searching allModes keeps the strings in one place, but a mode left out of that list could be
// written and not read back. The match is exact: "Cards" gives nothing, "cards" gives a mode.
std::optional<ArenaSessionMode> mode(std::string_view raw) {
    for (const auto candidate : allModes) {
        if (rawValue(candidate) == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string_view title(ArenaSessionMode mode) {
    switch (mode) {
    case ArenaSessionMode::cards:
        return "Cards";
    case ArenaSessionMode::compare:
        return "Compare";
    case ArenaSessionMode::fusion:
        return "Fusion";
    }
    return "Cards";
}

std::optional<std::string> currentPage(const std::optional<std::string> &page,
                                       const std::vector<ArenaLane> &lanes) {
    // A page already chosen wins as it stands and is not looked up in the lanes; the first lane is
    // just the default.
    if (page) {
        return page;
    }
    if (lanes.empty()) {
        return std::nullopt;
    }
    return lanes.front().entry.id;
}

std::optional<std::string> firstToFinish(const std::vector<ArenaLane> &lanes) {
    const ArenaLane *best = nullptr;
    for (const auto &lane : lanes) {
        // Lanes that are unfinished, or complete without a measured time, can't be compared and
        // are passed over.
        if (lane.entry.status != ArenaEntryStatus::complete || !lane.entry.totalTime) {
            continue;
        }
        // The strict comparison lets the earlier lane win a tie: times of 4.2, 3.1 and 3.1 pick
        // the second lane. The pointer stays valid because the lanes are not changed during the
        // loop.
        if (best == nullptr || *lane.entry.totalTime < *best->entry.totalTime) {
            best = &lane;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return best->entry.id;
}

std::string title(const std::optional<persistence::ArenaSessionRecord> &session) {
    if (session && !session->title.empty()) {
        return session->title;
    }
    return "Comparison";
}

std::string exportName(const std::string &title) {
    // Compares with the fallback of title(), so the two literals must stay the same. A session
    // that is itself titled "Comparison" gets the generic name as well.
    return title == "Comparison" ? "arena-comparison" : title;
}

double cardWidth(double width, std::size_t laneCount) {
    // No lanes count as one, which avoids a division by zero.
    const auto n = static_cast<double>(std::max<std::size_t>(laneCount, 1));
    // Takes 32 off once and 12 for each gap between cards, then shares the rest. A width of 1000
    // with 3 lanes gives (1000 - 32 - 24) / 3, about 314.7, unless minimumCardWidth is larger; the
    // cards may then need more than the width given.
    return std::max((width - 32 - 12 * (n - 1)) / n, minimumCardWidth);
}

std::vector<core::ModelRef> reuseModels(const std::vector<ArenaLane> &lanes) {
    // Sorts a copy, so the caller's lanes keep their order. Ordinals 2, 0, 1 give the models of
    // the second, third and first lane; equal ordinals stay in the order given.
    auto sorted = lanes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ArenaLane &a, const ArenaLane &b) {
        return a.entry.ordinal < b.entry.ordinal;
    });
    std::vector<core::ModelRef> models;
    models.reserve(sorted.size());
    for (const auto &lane : sorted) {
        models.push_back(lane.entry.model);
    }
    return models;
}

bool isLongAnswer(std::string_view text) {
    // A text of exactly longAnswer characters does not count as long.
    return core::text::characterCount(text) > longAnswer;
}

std::optional<BottomBar> bottomBar(const std::vector<ArenaLane> &lanes, bool blindHidden) {
    const auto active = std::count_if(lanes.begin(), lanes.end(),
                                      [](const ArenaLane &lane) { return lane.isActive; });
    // Running lanes come before the reveal, so a blind comparison offers "Stop all" until its last
    // lane has ended and only then "Reveal". One active lane of three reads "1 of 3 still
    // answering".
    if (active > 0) {
        return BottomBar{fmt::format("{} of {} still answering", active, lanes.size()),
                         "Each model can be stopped on its own card.",
                         "Stop all",
                         "stop.fill",
                         "arena-stop-all",
                         BarAction::stopAll};
    }
    if (blindHidden) {
        return BottomBar{"Blind comparison", "Pick the answer you prefer, or reveal the models.",
                         "Reveal",           "eye",
                         "arena-reveal",     BarAction::reveal};
    }
    return std::nullopt;
}

MenuExtra menuExtra(bool hasSession, bool blindHidden, bool running) {
    // Tested first because reuse hands on the models themselves, which would give them away before
    // the reveal.
    if (blindHidden) {
        return MenuExtra::reveal;
    }
    if (hasSession && !running) {
        return MenuExtra::reuse;
    }
    return MenuExtra::none;
}

} // namespace ArenaSessionContent

std::vector<ArenaMetric> ArenaMetric::all(bool blindHidden) {
    const auto tokens = [](bool input) {
        // The inner lambda copies the flag, since it is stored in the metric and runs after the
        // outer call has returned.
        return [input](const ArenaLane &lane) -> std::optional<std::string> {
            if (!lane.entry.usage) {
                return std::nullopt;
            }
            const auto text = tokenCountText(input ? lane.entry.usage->inputTokens
                                                   : lane.entry.usage->outputTokens);
            // A lane can have a usage record without this particular count, so the text is checked
            // again before it is converted.
            if (!text) {
                return std::nullopt;
            }
            return text->toStdString();
        };
    };
    return {
        {"ttft", "First token (s)",
         [](const ArenaLane &lane) { return LabFormat::seconds(lane.entry.timeToFirstToken); }},
        {"total", "Total (s)",
         [](const ArenaLane &lane) { return LabFormat::seconds(lane.entry.totalTime); }},
        {"speed", "Tokens/s",
         [](const ArenaLane &lane) -> std::optional<std::string> {
             if (!lane.entry.tokensPerSecond) {
                 return std::nullopt;
             }
             return fmt::format("{:.1f}", *lane.entry.tokensPerSecond);
         }},
        {"in", "Input tokens", tokens(true)},
        {"out", "Output tokens", tokens(false)},
        {"cost", "Cost",
         [blindHidden](const ArenaLane &lane) -> std::optional<std::string> {
             // A price can hint at the model. The test comes before the one for a missing cost, so
             // that a blind comparison does not show which lanes have no price either.
             if (blindHidden) {
                 return "Hidden";
             }
             if (!lane.entry.cost) {
                 return std::nullopt;
             }
             return lane.entry.cost->label();
         }},
    };
}

std::string ArenaChipContent::summary(const ArenaLane &lane, bool first, std::size_t laneCount) {
    const auto &entry = lane.entry;
    // The time is tested here because the result of seconds() is dereferenced below. A complete
    // lane without a time falls through to its status text.
    if (entry.status == ArenaEntryStatus::complete && entry.totalTime) {
        // Being first means something only against another lane, so a lone lane reads "Done" even
        // when it is marked as first.
        const char *prefix = first && laneCount >= 2 ? "First to finish · " : "Done · ";
        return prefix + *LabFormat::seconds(entry.totalTime) + " s";
    }
    return lane.statusText();
}

ArenaChipContent ArenaChipContent::make(const ArenaLane &lane, const std::string &label,
                                        const std::optional<std::string> &selected,
                                        const std::optional<std::string> &firstToFinish,
                                        std::size_t laneCount) {
    ArenaChipContent made;
    made.label = label;
    // An empty optional never equals an id, so while nobody has finished no chip is marked as
    // first. The selection below works the same way.
    made.summaryLine = summary(lane, firstToFinish == lane.entry.id, laneCount);
    made.accessibleValue = made.summaryLine + (lane.entry.isWinner ? ", your pick" : "");
    // Built from the reveal order rather than from the model, so the name tells nothing about who
    // answers.
    made.objectName = fmt::format("arena-chip-{}", lane.entry.revealOrder);
    made.selected = selected == lane.entry.id;
    return made;
}

ArenaFusionContent
ArenaFusionContent::make(const ArenaState &state, bool running,
                         const std::vector<core::ModelFusion::Answer> &answers,
                         const std::optional<core::ModelRef> &chosen,
                         const std::function<std::string(const core::ModelRef &)> &nameOf,
                         const std::function<std::string(core::Date)> &date) {
    ArenaFusionContent made;
    if (state.fusionError) {
        made.error = std::pair{state.fusionError->title(), state.fusionError->message()};
    }
    made.answerCount = answers.size();
    made.canStart = !running && !state.isFusing && core::ModelFusion::canFuse(answers);
    // A synthesis under way hides the result of an earlier one. With neither, block keeps its
    // default value.
    if (state.isFusing) {
        made.block = Block::running;
    } else if (state.fusion) {
        made.block = Block::result;
    }
    made.runningText = fmt::format("Comparing {} answers…", made.answerCount);
    // canStart is also false while lanes are running, so this case has to come first; otherwise
    // the text would ask for more answers when waiting is enough.
    if (running) {
        made.setupText = "The synthesis can be written once the models have finished answering.";
    } else if (!made.canStart) {
        made.setupText = "At least two finished answers are needed for a synthesis.";
    } else {
        made.setupText = fmt::format("Choose the model that will compare the {} finished "
                                     "answers. The question and the answers are sent to that "
                                     "model.",
                                     made.answerCount);
    }
    if (state.fusion) {
        std::string sources;
        for (const auto &source : state.fusion->sources) {
            // The separator goes before each name but the first, so A, B and C become "A, B, C".
            sources += (sources.empty() ? "" : ", ") + source;
        }
        made.resultCaption = "Written by " + state.fusion->modelName + " from " + sources + " on " +
                             date(state.fusion->createdAt) + ".";
    }
    // The line names the model of the synthesis shown: a refused pick sent nothing anywhere.
    const bool localLane = std::any_of(state.lanes.begin(), state.lanes.end(), [](const auto &l) {
        return core::isLocal(l.entry.model.provider);
    });
    // All four conditions are needed: a pick, a finished synthesis, a synthesis model that is not
    // local, and at least one local lane. The pick is tested for presence alone, so choosing
    // another model afterwards leaves the sentence naming the one that wrote the synthesis shown.
    if (chosen && state.fusion && !core::isLocal(state.fusion->model.provider) && localLane) {
        made.disclosure = "The answers of on-device models in this comparison were sent to " +
                          nameOf(state.fusion->model) + " for the synthesis, because you chose it.";
    }
    // Before the reveal, marking the first lane's model would tell who "Model A" is.
    const bool blindHidden = state.session && state.session->blind && !state.revealed;
    // An explicit pick is shown even before the reveal, as it comes from the caller and not from
    // the lanes. Without one, a blind comparison leaves the picker empty.
    if (chosen) {
        made.pickerSelected = chosen;
    } else if (!blindHidden && !state.lanes.empty()) {
        made.pickerSelected = state.lanes.front().entry.model;
    }
    return made;
}

} // namespace zorva::ui
