#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::ui {

// The eight pages the Lab index lists, in index order; raw values are the case names.
enum class LabSection {
    prompts,
    usage,
    benchmarks,
    diagnostics,
    explorer,
    device,
    memory,
    settings,
};

// What the index row of a section shows.
struct LabSectionRow {
    std::string_view title;
    std::string_view detail;
    std::string_view symbol;
};

[[nodiscard]] LabSectionRow labSectionRow(LabSection section);
// "lab-" and the raw value.
[[nodiscard]] std::string labSectionIdentifier(LabSection section);

// One block of the index: its title and its sections in order.
struct LabSectionGroup {
    std::string_view title;
    std::vector<LabSection> sections;
};

// "Build", "Measure", "Understand", "Yours".
[[nodiscard]] const std::vector<LabSectionGroup> &labSectionGroups();

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::LabSection> {
    static constexpr std::array<std::pair<zorva::ui::LabSection, std::string_view>, 8> cases{{
        {zorva::ui::LabSection::prompts, "prompts"},
        {zorva::ui::LabSection::usage, "usage"},
        {zorva::ui::LabSection::benchmarks, "benchmarks"},
        {zorva::ui::LabSection::diagnostics, "diagnostics"},
        {zorva::ui::LabSection::explorer, "explorer"},
        {zorva::ui::LabSection::device, "device"},
        {zorva::ui::LabSection::memory, "memory"},
        {zorva::ui::LabSection::settings, "settings"},
    }};
};
