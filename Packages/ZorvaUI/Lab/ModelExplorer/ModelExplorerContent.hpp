#pragma once

// What the model explorer shows of one model: the body, each section's rows and sentences,
// the compatibility probe and the prices. Pure functions, so the tables are tested without
// widgets.

#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaUI/Lab/ModelExplorer/LabFactContent.hpp"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

struct ModelExplorerState {
    // The inspected model; absent until the default or a pick sets it.
    std::optional<core::ModelRef> model;
    bool showPicker = false;
    friend bool operator==(const ModelExplorerState &, const ModelExplorerState &) = default;
};

enum class ExplorerBody {
    page,       // the sections
    noMetadata, // a model without a description
    noModel,    // nothing chosen, nothing selectable
    nothing,    // nothing chosen yet
};
[[nodiscard]] ExplorerBody explorerBody(const ModelExplorerState &state, bool described,
                                        bool anySelectable);

// One row of the compatibility probe.
enum class ExplorerVerdict { yes, no, undeclared };
[[nodiscard]] QString verdictLabel(ExplorerVerdict verdict);
[[nodiscard]] QString verdictSymbol(ExplorerVerdict verdict);

struct ProbeRow {
    QString label;
    ExplorerVerdict verdict = ExplorerVerdict::undeclared;
    friend bool operator==(const ProbeRow &, const ProbeRow &) = default;
};

// The nine rows of the fixed sample request negotiated for the model.
[[nodiscard]] std::vector<ProbeRow> compatibility(const core::ModelInfo &model);
// The note under the probe, with or without a parameter list.
[[nodiscard]] QString compatibilityNote(const core::ModelInfo &model);

// The source sentence; dates in a locale (an ICU name; empty for the user's) and time zone.
[[nodiscard]] QString sourceDetail(const core::MetadataSource &source,
                                   const std::string &locale = {},
                                   const std::string &timeZone = {});
[[nodiscard]] BadgeContent sourceBadge(const core::MetadataSource &source);
// "Usable now", else the error's title.
[[nodiscard]] BadgeContent availabilityBadge(const std::optional<core::ZorvaError> &unavailable);

// "Name", "Model id", "Runs at", "Vendor", "Released".
[[nodiscard]] std::vector<FactContent> identityFacts(const core::ModelInfo &model,
                                                     const QString &runsAt,
                                                     const std::string &locale = {},
                                                     const std::string &timeZone = {});
// "Context window" and "Maximum output".
[[nodiscard]] std::vector<FactContent> limitFacts(const core::ModelInfo &model,
                                                  const std::string &locale = {});

struct CapabilityRow {
    core::Capability capability = core::Capability::text;
    QString text;
    QString symbol;
    bool declared = false;
    friend bool operator==(const CapabilityRow &, const CapabilityRow &) = default;
};
// One row per capability, in declaration order.
[[nodiscard]] std::vector<CapabilityRow> capabilities(const core::ModelInfo &model);
// The warning under the rows for a description without a source.
[[nodiscard]] std::optional<QString> capabilitiesNote(const core::ModelInfo &model);

struct ParametersContent {
    // The count of listed names, when there is a list.
    std::optional<QString> detail;
    // "Not published for this model." or "The provider lists none."; absent with names.
    std::optional<QString> sentence;
    // Sorted in plain string order.
    std::vector<QString> names;
    // "As listed by the provider. Source: ..." under the names.
    std::optional<QString> footnote;
    friend bool operator==(const ParametersContent &, const ParametersContent &) = default;
};
[[nodiscard]] ParametersContent parameters(const core::ModelInfo &model);

// "$2.50 per 1M tokens", "$0.075 per 1M tokens", "$0"; absent for no price or one that is not
// a number.
[[nodiscard]] std::optional<QString> price(std::optional<double> value);

struct PricingContent {
    std::optional<QString> detail;
    // The on-device or no-price sentence; absent when the rows show.
    std::optional<QString> sentence;
    std::vector<FactContent> rows;
    // "Price source", for an https address only.
    std::optional<QUrl> link;
    // The note on dollars after the rows.
    std::optional<QString> footnote;
    friend bool operator==(const PricingContent &, const PricingContent &) = default;
};
[[nodiscard]] PricingContent pricing(const core::ModelInfo &model);

// The rows of "On-device details"; `bytesOnDisk` of the installed copy, if any.
[[nodiscard]] std::vector<FactContent> localFacts(const local::LocalModelCard &card,
                                                  std::optional<std::int64_t> bytesOnDisk);

} // namespace zorva::ui
