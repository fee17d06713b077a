#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperation.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace zorva::ui {

class LocalModels;

// What the card of one catalogue entry reads of the on-device state.
struct LocalModelCardInputs {
    std::optional<local::DownloadStatus> status;
    std::optional<LocalModelOperation> operation;
    local::CompatibilityReport report;
    bool installed = false;
    bool loaded = false;
    bool imported = false;
    bool favourite = false;
    std::optional<ShownMeasurement> measurement;
    std::optional<double> loadFraction;

    [[nodiscard]] static LocalModelCardInputs of(const LocalModels &local,
                                                 const local::ModelRegistry::Entry &entry);
};

enum class LocalModelCardAction {
    favourite,
    chat,
    load,
    unload,
    pause,
    resume,
    cancel,
    download,
    remove
};

// Everything the card shows, rows top to bottom, as a pure function of the entry and the
// inputs.
struct LocalModelCardContent {
    struct Label {
        QString text{};
        QString symbol{};
        design::DynamicColor color = design::ZorvaColor::textSecondary;
        friend bool operator==(const Label &, const Label &) = default;
    };
    struct Button {
        LocalModelCardAction action = LocalModelCardAction::chat;
        QString text{};
        QString objectName{};
        bool enabled = true;
        // The symbol beside the text (download) or alone (remove); empty for text only.
        QString symbol{};
        QString accessibleName{};
        QString hint{};
        friend bool operator==(const Button &, const Button &) = default;
    };
    // Which line of the action table holds.
    enum class ActionRow { installed, active, paused, failed, refused, download };

    // The header.
    QString headerName;
    QString name;
    QString facts;
    local::CompatibilityReport report;
    Button favourite;
    design::DynamicColor favouriteTint = design::ZorvaColor::textTertiary;

    // The state line.
    bool showsStateLine = false;
    std::optional<Label> presence;
    std::optional<Label> update;
    std::vector<BackedCapability> capabilities;
    std::optional<QString> speed;
    QString speedValue;

    // The experimental note.
    bool showsNote = false;
    bool experimentalBadge = false;
    bool addedByYouBadge = false;
    std::optional<QString> statusNote;

    // The download progress and the operation row.
    std::optional<local::DownloadStatus> progress;
    std::optional<QString> operationLabel;
    std::optional<double> loadFraction;

    // The action row: the buttons before the spacer, the remove button after it, or the refusal.
    ActionRow actionRow = ActionRow::download;
    std::vector<Button> buttons;
    std::optional<Button> remove;
    std::optional<QString> refusal;
    // Download opens the detail (its licence) instead of downloading.
    bool reviewsLicence = false;

    // Changes whenever the visible state does; drives the card's animation.
    QString stateKey;

    // The removal confirmation.
    QString removeTitle;
    QString removeMessage;
    QString removeConfirm;

    friend bool operator==(const LocalModelCardContent &, const LocalModelCardContent &) = default;

    [[nodiscard]] static LocalModelCardContent make(const local::ModelRegistry::Entry &entry,
                                                    const LocalModelCardInputs &inputs);

    // The parameter count (when known), quantisation, size and licence, joined by " · ".
    [[nodiscard]] static QString factsLine(const local::LocalModelCard &card);
    // "123 tok/s on this computer" and its spoken value.
    [[nodiscard]] static QString speedText(const ShownMeasurement &measurement);
    [[nodiscard]] static QString speedPlace(const ShownMeasurement &measurement);
};

} // namespace zorva::ui
