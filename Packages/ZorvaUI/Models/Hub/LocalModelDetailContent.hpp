#pragma once

// What the on-device model sheet shows, as values: pure functions of the registry entry, its
// compatibility report and the on-device state read once per refresh. The sheet's widgets
// render these values; the tests read them without widgets.

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalLifecycleFailure.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperation.hpp"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

class LocalModels;

// One inline notice of the sheet.
struct DetailNotice {
    design::NoticeCard::Kind kind = design::NoticeCard::Kind::info;
    QString title;
    QString message;
    std::optional<QString> actionTitle;
    // Its object name.
    QString name;

    friend bool operator==(const DetailNotice &, const DetailNotice &) = default;
};

struct DetailBadge {
    QString text;
    QString symbol;
    design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
    // The capability's id for a capability badge, else empty.
    QString name;

    friend bool operator==(const DetailBadge &, const DetailBadge &) = default;
};

// Logo, name and publisher, the badges (the row is left out when empty) and the status notice.
struct DetailHeaderContent {
    std::string id;
    QString name;
    QString publisher;
    std::vector<DetailBadge> badges;
    std::optional<DetailNotice> statusNotice;

    friend bool operator==(const DetailHeaderContent &, const DetailHeaderContent &) = default;
};

[[nodiscard]] DetailHeaderContent headerContent(const local::LocalModelCard &card, bool imported);

// The frame: title, the "Model not found" state, and which of the lower rows show.
struct DetailLayout {
    QString title;
    bool found = false;
    QString notFoundMessage;
    QString compatibilityDetail;
    QString validationDetail;
    bool showsMaintenance = false;
    bool showsForget = false;
    // The catalogue note, when it is not empty.
    std::optional<QString> note;

    friend bool operator==(const DetailLayout &, const DetailLayout &) = default;
};

// `entry` and `report` are null when the registry has no such model.
[[nodiscard]] DetailLayout detailLayout(const std::string &modelID,
                                        const local::ModelRegistry::Entry *entry,
                                        const local::CompatibilityReport *report, bool imported);
[[nodiscard]] QString compatibilityDetail(local::CompatibilityBasis basis);

// A confirmation: its title (also the window's), the destructive button and the message.
struct DetailConfirmation {
    QString title;
    QString confirm;
    QString message;
};

[[nodiscard]] DetailConfirmation removeConfirmation(const local::LocalModelCard &card);
[[nodiscard]] DetailConfirmation forgetConfirmation(const local::LocalModelCard &card);
// "Removed. 4.2 GB freed."
[[nodiscard]] QString removedText(std::int64_t freed);
// The removal left the model installed.
[[nodiscard]] QString notDeletedText(const local::LocalModelCard &card);
// "Chat with this model" found no conversation to open.
[[nodiscard]] QString chatFailedText();

// What the lifecycle block reads of the on-device state for one model.
struct LifecycleState {
    std::optional<local::DownloadStatus> status{};
    bool loaded = false;
    std::optional<LocalModelOperation> operation{};
    std::optional<double> loadFraction{};
    std::optional<local::LoadedModelState> loadedState{};
    // The display names of the other models in memory, in the engine's order.
    std::vector<std::string> others{};
    // What the installed model takes on disk.
    std::optional<std::int64_t> bytesOnDisk{};
    std::optional<local::ContextDecision> contextDecision{};

    friend bool operator==(const LifecycleState &, const LifecycleState &) = default;
};

[[nodiscard]] LifecycleState lifecycleState(const LocalModels &models, const std::string &id);

enum class DownloadAction { pause, resume, retry };
enum class LifecycleButton { makeActive, load, unload };

struct DownloadOffer {
    std::optional<DetailNotice> licence;
    // Only an https address.
    std::optional<QUrl> licenceLink;
    QString buttonTitle;
    QString buttonName;
    // The report's headline while the model cannot load now.
    std::optional<QString> caption;

    friend bool operator==(const DownloadOffer &, const DownloadOffer &) = default;
};

struct InstalledControls {
    bool loaded = false;
    QString stateTitle;
    QString stateSymbol;
    QString memoryLine;
    // The running operation's label, and the load fraction when the engine reports one.
    std::optional<QString> operationLabel;
    std::optional<double> loadFraction;
    std::optional<DetailNotice> failure;
    std::optional<DetailNotice> context;
    std::vector<LifecycleButton> buttons;
    bool buttonsEnabled = true;

    friend bool operator==(const InstalledControls &, const InstalledControls &) = default;
};

// The block: the download card when a job shows, then installed controls, the unsupported
// notice or the download offer (at most one of the three).
struct LifecycleContent {
    std::optional<local::DownloadStatus> download;
    std::optional<DownloadAction> downloadAction;
    std::optional<InstalledControls> installed;
    std::optional<DetailNotice> unsupported;
    std::optional<DownloadOffer> offer;

    friend bool operator==(const LifecycleContent &, const LifecycleContent &) = default;
};

[[nodiscard]] LifecycleContent
lifecycleContent(const local::ModelRegistry::Entry &entry, const local::CompatibilityReport &report,
                 const LifecycleState &state, const std::optional<LocalLifecycleFailure> &failure);
// The licence notice before a download, absent for mirrored weights without a licence note.
[[nodiscard]] std::optional<DetailNotice> licenceNotice(const local::LocalModelCard &card);
// The line under "In memory" / "Downloaded, not in memory".
[[nodiscard]] QString memoryLine(const local::LocalModelCard &card, const LifecycleState &state);
[[nodiscard]] QString title(DownloadAction action);
[[nodiscard]] QString objectName(DownloadAction action);
[[nodiscard]] QString title(LifecycleButton button);
[[nodiscard]] QString objectName(LifecycleButton button);
[[nodiscard]] DetailNotice failureNotice(const LocalLifecycleFailure &failure);

} // namespace zorva::ui
