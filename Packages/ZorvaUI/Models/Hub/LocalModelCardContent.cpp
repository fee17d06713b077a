/*
 * Works out everything a model's card shows before any widget is involved.
 * LocalModelCardInputs::of() reads the on-device state once and copies it into a plain struct.
 * LocalModelCardContent::make() then combines that struct with the registry entry, without going
 * back to LocalModels. The same installed, active and phase values steer the progress, the action
 * row and the state key, so the parts of one card agree with each other.
 */
#include "ZorvaUI/Models/Hub/LocalModelCardContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"

#include <QStringList>

#include <fmt/format.h>

#include <cmath>

namespace zorva::ui {

namespace {

using hubtext::bytes;
using hubtext::text;

using design::ZorvaColor;
using Action = LocalModelCardAction;
using Kind = local::DownloadStatus::Phase::Kind;
using Content = LocalModelCardContent;

// Feeds only the state key, so these words are not shown to the user. A value outside the
// enumerators gives an empty string.
QString phaseName(Kind kind) {
    switch (kind) {
    case Kind::preparing:
        return QStringLiteral("preparing");
    case Kind::downloading:
        return QStringLiteral("downloading");
    case Kind::verifying:
        return QStringLiteral("verifying");
    case Kind::paused:
        return QStringLiteral("paused");
    case Kind::completed:
        return QStringLiteral("completed");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    case Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The object name joins action and model, so "pause" for the id "m1" gives "model-card-pause-m1".
// The button starts enabled, without symbol, accessible name or hint, and callers fill those in
// afterwards.
Content::Button button(Action action, const QString &label, const char *name, const QString &id) {
    return {action, label,
            QStringLiteral("model-card-") + QLatin1String(name) + QLatin1Char('-') + id};
}

} // namespace

LocalModelCardInputs LocalModelCardInputs::of(const LocalModels &local,
                                              const local::ModelRegistry::Entry &entry) {
    const std::string &id = entry.card.id;
    LocalModelCardInputs out;
    // A model without an entry in the map leaves the optional empty, which make() reads as no
    // download known. The operation below works the same way.
    if (const auto found = local.statuses().find(id); found != local.statuses().end()) {
        out.status = found->second;
    }
    if (const auto found = local.operations().find(id); found != local.operations().end()) {
        out.operation = found->second;
    }
    out.report = ui::report(local, entry.card);
    out.installed = isInstalled(local, id);
    // Before the first snapshot exists, the model counts as not loaded.
    out.loaded = local.snapshot() && local.snapshot()->isLoaded(id);
    out.imported = isImported(local, id);
    out.favourite = isFavorite(local, id);
    out.measurement = ui::measurement(local, entry.card);
    out.loadFraction = ui::loadFraction(local, id);
    return out;
}

QString LocalModelCardContent::factsLine(const local::LocalModelCard &card) {
    QStringList pieces;
    // Only the parameter count can be left out; quantisation, size and licence each take their
    // place in the line.
    if (card.parameterCount) {
        pieces << ModelFormat::parameters(*card.parameterCount);
    }
    pieces << QString::fromStdString(card.quantization) << bytes(card.totalBytes)
           << QString::fromStdString(card.licenseID);
    return pieces.join(QStringLiteral(" · "));
}

QString LocalModelCardContent::speedPlace(const ShownMeasurement &measurement) {
    // The order matters, because a measurement from this device may also carry this platform's
    // name. The second test then means another machine on the same system, and other platforms are
    // named by their model identifier, which may be empty.
    if (measurement.onThisDevice) {
        return QStringLiteral("this ") + text(core::DeviceName::noun);
    }
    if (measurement.value.platform == core::DeviceName::system) {
        return QStringLiteral("the verification ") + text(core::DeviceName::noun);
    }
    return QString::fromStdString(measurement.value.deviceModelIdentifier);
}

QString LocalModelCardContent::speedText(const ShownMeasurement &measurement) {
    const double speed = measurement.value.tokensPerSecond;
    // An empty text tells make() to leave the speed out, so infinite, NaN, zero and negative
    // figures are not shown.
    if (!std::isfinite(speed) || speed <= 0) {
        return {};
    }
    // From 100 up the decimals are dropped, so 123.4 reads "123 tok/s" and 45.67 reads "45.7
    // tok/s". The choice is made before rounding, so 99.96 reads "100.0 tok/s".
    return QString::fromStdString(speed >= 100 ? fmt::format("{:.0f} tok/s", speed)
                                               : fmt::format("{:.1f} tok/s", speed));
}

LocalModelCardContent LocalModelCardContent::make(const local::ModelRegistry::Entry &entry,
                                                  const LocalModelCardInputs &in) {
    const local::LocalModelCard &card = entry.card;
    const QString id = QString::fromStdString(card.id);
    const QString name = QString::fromStdString(card.displayName);
    // Empty when there is no status, and an empty optional compares unequal to each Kind, so the
    // phase tests below need no check of their own.
    const std::optional<Kind> phase =
        in.status ? std::optional(in.status->phase.kind()) : std::nullopt;
    const bool active = in.status && in.status->phase.isActive();

    Content out;
    out.headerName = QStringLiteral("model-card-") + id;
    out.name = name;
    out.facts = factsLine(card);
    out.report = in.report;
    // The button has a symbol and no text, so the accessible name set below is what a screen
    // reader has to go by.
    out.favourite = {Action::favourite, {}, QStringLiteral("favorite-") + id};
    if (in.favourite) {
        out.favourite.symbol = QStringLiteral("star.fill");
        out.favouriteTint = ZorvaColor::warning;
        out.favourite.accessibleName =
            QStringLiteral("Remove ") + name + QStringLiteral(" from favourites");
    } else {
        out.favourite.symbol = QStringLiteral("star");
        out.favouriteTint = ZorvaColor::textTertiary;
        out.favourite.accessibleName =
            QStringLiteral("Add ") + name + QStringLiteral(" to favourites");
    }

    // The state line.
    out.capabilities = BackedCapability::of(card);
    // Loaded counts only for an installed model; otherwise the card shows no presence label at
    // all.
    if (in.installed) {
        out.presence = in.loaded
                           ? Label{QStringLiteral("In memory"), QStringLiteral("bolt.fill"),
                                   ZorvaColor::violet}
                           : Label{QStringLiteral("Downloaded"),
                                   QStringLiteral("checkmark.circle.fill"), ZorvaColor::success};
    }
    if (entry.updateAvailable) {
        out.update = Label{QStringLiteral("Update"), QStringLiteral("arrow.triangle.2.circlepath"),
                           ZorvaColor::cyan};
    }
    if (in.measurement) {
        const QString speed = speedText(*in.measurement);
        if (!speed.isEmpty()) {
            // An unnamed place drops the "on" part instead of leaving it dangling at the end.
            const QString place = speedPlace(*in.measurement);
            out.speed = place.isEmpty() ? speed : speed + QStringLiteral(" on ") + place;
            out.speedValue =
                place.isEmpty() ? speed : speed + QStringLiteral(", measured on ") + place;
        }
    }
    out.showsStateLine = in.installed || !out.capabilities.empty() || in.measurement.has_value();

    // The experimental note.
    out.showsNote = card.status == local::ModelStatus::experimental || in.imported;
    if (out.showsNote) {
        // Left off when the report already classes the model as experimental.
        out.experimentalBadge = in.report.compatibility != local::CompatibilityClass::experimental;
        out.addedByYouBadge = in.imported;
        // An empty note is treated like a missing one, so statusNote holds text whenever it is
        // set.
        if (card.statusNote && !card.statusNote->empty()) {
            out.statusNote = QString::fromStdString(*card.statusNote);
        }
    }

    // The download progress and the operation row.
    if (in.status && (!in.installed || active || phase == Kind::failed || phase == Kind::paused)) {
        // A model that is not installed shows whatever status it has. An installed one shows only
        // an active, failed or paused download, so a completed status does not linger on its card.
        out.progress = in.status;
    }
    if (in.operation) {
        out.operationLabel = text(label(*in.operation));
        // Passed on only together with an operation, so a fraction does not appear without its
        // label.
        out.loadFraction = in.loadFraction;
    }

    // The action row.
    if (in.installed && !active) {
        // Being installed outranks a paused or failed download: the card keeps Chat, Load and
        // Remove while the progress above still shows that status. Only an active download takes
        // the row over.
        out.actionRow = ActionRow::installed;
        out.buttons.push_back(button(Action::chat, QStringLiteral("Chat"), "chat", id));
        if (in.loaded) {
            Button unload = button(Action::unload, QStringLiteral("Unload"), "unload", id);
            // Any running operation on the model blocks loading and unloading, while Chat stays
            // enabled.
            unload.enabled = !in.operation;
            out.buttons.push_back(unload);
        } else {
            Button load = button(Action::load, QStringLiteral("Load"), "load", id);
            // Loading also needs the report to say that the model can be loaded now, a condition
            // unloading does not have.
            load.enabled = !in.operation && in.report.canLoadNow;
            out.buttons.push_back(load);
        }
        Button remove = button(Action::remove, {}, "remove", id);
        remove.symbol = QStringLiteral("trash");
        remove.accessibleName = QStringLiteral("Remove ") + name;
        // Kept apart from `buttons` because it stands on the other side of the spacer.
        out.remove = remove;
    } else if (active || phase == Kind::paused || phase == Kind::failed) {
        // Active is tested first and wins over the phase. Since the branch was entered for one of
        // three reasons, what remains after active and paused is failed.
        out.actionRow = active                  ? ActionRow::active
                        : phase == Kind::paused ? ActionRow::paused
                                                : ActionRow::failed;
        if (active) {
            out.buttons.push_back(button(Action::pause, QStringLiteral("Pause"), "pause", id));
        } else {
            // Resume and Retry are one action under one object name; only the label tells the two
            // phases apart.
            out.buttons.push_back(
                button(Action::resume,
                       phase == Kind::paused ? QStringLiteral("Resume") : QStringLiteral("Retry"),
                       "resume", id));
        }
        out.buttons.push_back(button(Action::cancel, QStringLiteral("Cancel"), "cancel", id));
    } else if (in.report.compatibility == local::CompatibilityClass::unsupported) {
        // Reached only when the model is neither installed nor in an active, paused or failed
        // download, so an unsupported model that is already installed can still be removed. Only
        // the first reason is shown.
        out.actionRow = ActionRow::refused;
        out.refusal = in.report.reasons.empty() ? QStringLiteral("Cannot run on this device.")
                                                : QString::fromStdString(in.report.reasons.front());
    } else {
        // Takes all that is left, including a cancelled download, which can therefore be started
        // again from here.
        out.actionRow = ActionRow::download;
        const LicenceFacts licence(card);
        // A licence note or a licence that is not mirrored is enough to send the user to the
        // conditions first. The symbol and the hint below change along with it.
        out.reviewsLicence = licence.note.has_value() || !licence.mirrored;
        // Built directly and not through button(), because its object name starts with "download-"
        // instead of the card's usual prefix.
        Button download{Action::download, QStringLiteral("Download ") + bytes(card.totalBytes),
                        QStringLiteral("download-") + id};
        download.symbol = out.reviewsLicence ? QStringLiteral("doc.text.magnifyingglass")
                                             : QStringLiteral("arrow.down.circle");
        download.accessibleName = download.text;
        if (out.reviewsLicence) {
            download.hint = QStringLiteral("Shows the licence conditions first");
        }
        out.buttons.push_back(download);
    }

    // An installed, unloaded model with a paused download and no operation gives
    // "truefalsepausedidle". Without a status the phase adds nothing, as in "falsefalseidle".
    // Progress within one phase is not part of the key, so it stays the same while bytes arrive.
    out.stateKey = QLatin1String(in.installed ? "true" : "false") +
                   QLatin1String(in.loaded ? "true" : "false") +
                   (phase ? phaseName(*phase) : QString()) +
                   (in.operation ? text(core::rawValue(*in.operation)) : QStringLiteral("idle"));

    // The confirmation texts are filled in for every action row, including those without a remove
    // button.
    out.removeTitle = QStringLiteral("Remove ") + name + QStringLiteral("?");
    out.removeMessage =
        QStringLiteral("The weights, partial files and caches of this model are deleted from "
                       "this ") +
        text(core::DeviceName::noun) + QStringLiteral(". Chats that used it are kept.");
    // Uses the same byte count as the facts line, so the size promised here matches the one on the
    // card.
    out.removeConfirm = QStringLiteral("Remove and free ") + bytes(card.totalBytes);
    return out;
}

} // namespace zorva::ui
