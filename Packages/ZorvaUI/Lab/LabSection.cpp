/*
 * Holds the fixed wording and order of the Lab index: the row of each section, its identifier and
 * the titled groups.
 */
#include "ZorvaUI/Lab/LabSection.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

#include <string>

namespace zorva::ui {

// The row holds string views, so its texts must outlive it, as literals do; a view of a local
// string would dangle.
LabSectionRow labSectionRow(LabSection section) {
    switch (section) {
    case LabSection::prompts:
        return {"Prompt studio", "Templates with variables, version history, presets",
                "text.badge.star"};
    case LabSection::usage:
        return {"Usage and cost", "Tokens and cost per day, provider and model", "chart.bar.xaxis"};
    case LabSection::benchmarks:
        return {"Benchmarks", "On-device speed, cold and warm; cloud latency", "speedometer"};
    case LabSection::diagnostics:
        return {"Diagnostics", "Sanitized log of provider requests", "stethoscope"};
    case LabSection::explorer:
        return {"Model explorer", "Every known fact about a model, with its source",
                "magnifyingglass"};
    case LabSection::device:
        return {"Device", "Memory, thermal state and storage, live", core::DeviceName::symbol};
    case LabSection::memory:
        return {"Memory", "What you asked Zorva to remember", "brain.head.profile"};
    case LabSection::settings:
        return {"Settings and privacy", "Appearance, app lock, defaults, your data", "gearshape"};
    }
    return {};
}

std::string labSectionIdentifier(LabSection section) {
    // The raw value is copied into a string because a literal and a string view cannot be joined
    // with +. For prompts the result is "lab-prompts".
    return "lab-" + std::string(core::rawValue(section));
}

const std::vector<LabSectionGroup> &labSectionGroups() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Nothing derives the groups from the enum: a new section must be added here as well.
    static const std::vector<LabSectionGroup> groups{
        {"Build", {LabSection::prompts}},
        {"Measure", {LabSection::usage, LabSection::benchmarks, LabSection::diagnostics}},
        {"Understand", {LabSection::explorer, LabSection::device}},
        {"Yours", {LabSection::memory, LabSection::settings}},
    };
    return groups;
}

} // namespace zorva::ui
