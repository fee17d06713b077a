/*
 * Turns registry cards, compatibility reports and on-device state into the plain values and
 * sentences the model sheet renders. The lifecycle path has two steps: `lifecycleState` reads
 * `LocalModels` into a `LifecycleState`, then `lifecycleContent` combines that copy with the
 * entry, the report and the last failure, without going back to `LocalModels`. The header, layout
 * and confirmation builders need only a card, an entry or a report. The results hold ready-made
 * text, so a caller can compare two of them to see whether anything visible changed.
 */
#include "ZorvaUI/Models/Hub/LocalModelDetailContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <vector>

namespace zorva::ui {

namespace {

using hubtext::bytes;
using hubtext::text;

using NoticeKind = design::NoticeCard::Kind;
using Tone = design::ZorvaBadge::Tone;

// Treats an absent string and an empty one alike, so a card with an empty note shows no blank
// notice or row.
bool present(const std::optional<std::string> &value) {
    return value && !value->empty();
}

// The name of another loaded model: the registry's card, the catalogue's, the stored one, or
// its id.
std::string displayName(const LocalModels &models, const std::string &id) {
    if (const auto known = models.registry().model(id)) {
        return known->displayName;
    }
    if (const auto listed = models.catalog().card(id)) {
        return listed->displayName;
    }
    if (const auto stored = models.modelStore().card(id)) {
        return stored->displayName;
    }
    // Falling back to the id means a loaded model never drops out of the list of others, whose
    // emptiness decides which lifecycle buttons appear.
    return id;
}

} // namespace

// Badge order is the push order: status first, then the imported mark, then capabilities. A
// verified card that was not imported starts directly with its capabilities, and may end up with
// no badges at all.
DetailHeaderContent headerContent(const local::LocalModelCard &card, bool imported) {
    DetailHeaderContent out;
    out.id = card.id;
    out.name = text(card.displayName);
    out.publisher = text(card.publisher);
    if (card.status == local::ModelStatus::experimental) {
        out.badges.push_back(
            {QStringLiteral("Experimental"), QStringLiteral("flask"), Tone::warning, {}});
    }
    if (card.status == local::ModelStatus::unsupported) {
        out.badges.push_back(
            {QStringLiteral("Unsupported"), QStringLiteral("xmark.octagon"), Tone::danger, {}});
    }
    if (imported) {
        out.badges.push_back(
            {QStringLiteral("Added by you"), QStringLiteral("person"), Tone::neutral, {}});
    }
    // Only these badges carry a name, the capability's id; the fixed ones above leave it empty.
    for (const BackedCapability &capability : BackedCapability::of(card)) {
        out.badges.push_back(
            {text(capability.title), text(capability.symbol), Tone::neutral, text(capability.id)});
    }
    // The notice needs both a status other than verified and a note with text. An experimental
    // card without a note still gets its badge, but no notice. Any status that is neither verified
    // nor experimental takes the error form.
    if (card.status != local::ModelStatus::verified && present(card.statusNote)) {
        const bool experimental = card.status == local::ModelStatus::experimental;
        out.statusNotice = DetailNotice{
            experimental ? NoticeKind::warning : NoticeKind::error,
            experimental ? QStringLiteral("Experimental model") : QStringLiteral("Unsupported"),
            text(*card.statusNote), std::nullopt, QStringLiteral("detail-status-notice")};
    }
    return out;
}

// `estimated` leaves the switch and shares the final return, so a basis the switch doesn't name
// also reads "Estimate", the weakest claim of the three.
QString compatibilityDetail(local::CompatibilityBasis basis) {
    switch (basis) {
    case local::CompatibilityBasis::measuredOnThisDevice:
        return QStringLiteral("Measured on this device");
    case local::CompatibilityBasis::measuredElsewhere:
        return QStringLiteral("Measured on another machine");
    case local::CompatibilityBasis::estimated:
        break;
    }
    return QStringLiteral("Estimate");
}

DetailLayout detailLayout(const std::string &modelID, const local::ModelRegistry::Entry *entry,
                          const local::CompatibilityReport *report, bool imported) {
    DetailLayout out;
    // Filled in before the lookup result is checked, so a found model carries this message too;
    // `found` is what tells the two states apart.
    out.notFoundMessage = QStringLiteral("\u201C") + text(modelID) +
                          QStringLiteral("\u201D is not in the catalogue and is not installed.");
    // Both pointers are required: if either one is null the result is the not-found state, with a
    // generic title and every lower row left off.
    if (!entry || !report) {
        out.title = QStringLiteral("Model");
        return out;
    }
    const local::LocalModelCard &card = entry->card;
    out.found = true;
    out.title = text(card.displayName);
    out.compatibilityDetail = compatibilityDetail(report->basis);
    out.validationDetail = text(card.verificationLabel());
    out.showsMaintenance = entry->isInstalled;
    // Maintenance and forgetting exclude each other. An imported model that is installed shows
    // maintenance only, and the forget button can appear once it is no longer installed.
    out.showsForget = !entry->isInstalled && imported;
    if (present(card.notes)) {
        out.note = text(*card.notes);
    }
    return out;
}

// The size offered here is the card's total, while `removedText` reports the count its caller
// passes in, so the two figures can differ for the same model.
DetailConfirmation removeConfirmation(const local::LocalModelCard &card) {
    return {QStringLiteral("Remove ") + text(card.displayName) + QStringLiteral("?"),
            QStringLiteral("Remove and free ") + bytes(card.totalBytes),
            QStringLiteral("The weights, partial files and caches of this model are deleted from "
                           "this ") +
                text(core::DeviceName::noun) + QStringLiteral(". Chats that used it are kept.")};
}

DetailConfirmation forgetConfirmation(const local::LocalModelCard &card) {
    return {QStringLiteral("Forget ") + text(card.displayName) + QStringLiteral("?"),
            QStringLiteral("Forget this model"),
            QStringLiteral("The card you added from Hugging Face is removed from the list. You "
                           "can add it again from Browse Hugging Face.")};
}

QString removedText(std::int64_t freed) {
    return QStringLiteral("Removed. ") + bytes(freed) + QStringLiteral(" freed.");
}

QString notDeletedText(const local::LocalModelCard &card) {
    return QStringLiteral("The files of \u201C") + text(card.displayName) +
           QStringLiteral("\u201D could not be deleted. The model is still installed.");
}

QString chatFailedText() {
    return QStringLiteral("A chat with this model could not be started.");
}

// Each lookup that finds nothing leaves its field at the default, so an id unknown to
// `LocalModels` yields an empty, not loaded state rather than an error.
LifecycleState lifecycleState(const LocalModels &models, const std::string &id) {
    LifecycleState out;
    if (const auto found = models.statuses().find(id); found != models.statuses().end()) {
        out.status = found->second;
    }
    // Without a snapshot the model counts as not loaded, `others` stays empty and there is no
    // context decision.
    if (const auto &snapshot = models.snapshot()) {
        out.loaded = snapshot->isLoaded(id);
        for (const auto &info : snapshot->loaded) {
            if (info.modelID != id) {
                out.others.push_back(displayName(models, info.modelID));
            }
        }
        // Copied whichever model it concerns; `lifecycleContent` compares its model id before
        // showing it.
        out.contextDecision = snapshot->lastContextDecision;
    }
    if (const auto found = models.operations().find(id); found != models.operations().end()) {
        out.operation = found->second;
    }
    out.loadFraction = loadFraction(models, id);
    out.loadedState = loadedState(models, id);
    for (const auto &model : models.installed()) {
        if (model.card.id == id) {
            out.bytesOnDisk = model.bytesOnDisk;
            break;
        }
    }
    return out;
}

// Adapts the state to the overload that takes plain values. The card's total size stands in only
// when no disk size was recorded; a recorded size of 0 is passed on as 0.
QString memoryLine(const local::LocalModelCard &card, const LifecycleState &state) {
    std::vector<QString> others;
    others.reserve(state.others.size());
    for (const auto &name : state.others) {
        others.push_back(text(name));
    }
    return memoryLine(state.loadedState, state.loaded, others,
                      state.bytesOnDisk.value_or(card.totalBytes), userLocale());
}

std::optional<DetailNotice> licenceNotice(const local::LocalModelCard &card) {
    const LicenceFacts facts(card);
    // Only mirrored weights without a note skip the notice. A note on mirrored weights gives the
    // note and the closing sentence; weights that are not mirrored add the hosting sentence, with
    // or without a note.
    if (!facts.note && facts.mirrored) {
        return std::nullopt;
    }
    QString message;
    if (facts.note) {
        // Each optional part ends with its own space, so the closing sentence can follow any
        // combination of them without a check.
        message += text(*facts.note) + QStringLiteral(" ");
    }
    if (!facts.mirrored) {
        message += QStringLiteral("These weights are not re-hosted by TEVK: they are downloaded "
                                  "from Hugging Face under the publisher's licence. ");
    }
    message += QStringLiteral("Read the licence before you download.");
    return DetailNotice{NoticeKind::warning, QStringLiteral("Licence: ") + text(facts.id), message,
                        std::nullopt, QStringLiteral("licence-notice")};
}

// Only the running-generation case sets an action title; the other leaves it absent. Both use the
// same object name, so whoever looks the notice up finds it under either cause.
DetailNotice failureNotice(const LocalLifecycleFailure &failure) {
    if (const auto *running =
            std::get_if<LocalLifecycleFailure::GenerationRunning>(&failure.value())) {
        return {NoticeKind::warning, QStringLiteral("A model is answering"),
                QStringLiteral("\u201C") + text(running->modelID) +
                    QStringLiteral("\u201D is answering right now. Stop it or wait for it to "
                                   "finish before switching models."),
                QStringLiteral("Stop the answer and switch"), QStringLiteral("lifecycle-failure")};
    }
    // `std::get` throws `std::bad_variant_access` if the failure holds anything but `Other` here,
    // so a new alternative needs its own branch above.
    return {NoticeKind::warning, QStringLiteral("Not done"),
            text(std::get<LocalLifecycleFailure::Other>(failure.value()).message), std::nullopt,
            QStringLiteral("lifecycle-failure")};
}

QString title(DownloadAction action) {
    switch (action) {
    case DownloadAction::pause:
        return QStringLiteral("Pause");
    case DownloadAction::resume:
        return QStringLiteral("Resume");
    case DownloadAction::retry:
        break;
    }
    return QStringLiteral("Retry");
}

// Derived from the visible title, so `pause` gives "detail-pause". Rewording a title changes the
// object name with it.
QString objectName(DownloadAction action) {
    return QStringLiteral("detail-") + title(action).toLower();
}

QString title(LifecycleButton button) {
    switch (button) {
    case LifecycleButton::makeActive:
        return QStringLiteral("Make active");
    case LifecycleButton::load:
        return QStringLiteral("Load");
    case LifecycleButton::unload:
        break;
    }
    return QStringLiteral("Unload");
}

// Spelled out instead of derived from the title: lower-casing "Make active" would leave a space in
// the name.
QString objectName(LifecycleButton button) {
    switch (button) {
    case LifecycleButton::makeActive:
        return QStringLiteral("detail-make-active");
    case LifecycleButton::load:
        return QStringLiteral("detail-load");
    case LifecycleButton::unload:
        break;
    }
    return QStringLiteral("detail-unload");
}

// Chooses by early return, in this order: installed controls, a shown download, the unsupported
// notice, the offer. That order is what keeps at most one of `installed`, `unsupported` and
// `offer` set.
LifecycleContent lifecycleContent(const local::ModelRegistry::Entry &entry,
                                  const local::CompatibilityReport &report,
                                  const LifecycleState &state,
                                  const std::optional<LocalLifecycleFailure> &failure) {
    using Phase = local::DownloadStatus::Phase::Kind;
    const local::LocalModelCard &card = entry.card;
    LifecycleContent out;
    if (state.status) {
        const Phase phase = state.status->phase.kind();
        // A job that is neither active, paused nor failed sets no action.
        if (state.status->phase.isActive()) {
            out.downloadAction = DownloadAction::pause;
        } else if (phase == Phase::paused) {
            out.downloadAction = DownloadAction::resume;
        } else if (phase == Phase::failed) {
            out.downloadAction = DownloadAction::retry;
        }
        // `download` and `downloadAction` are set together or not at all. A job without an action
        // is therefore not shown and does not hold back the offer further down.
        if (out.downloadAction) {
            out.download = state.status;
        }
    }

    // Comes before the download check, so an installed model with a running job shows both the
    // download card and its controls.
    if (entry.isInstalled) {
        InstalledControls controls;
        controls.loaded = state.loaded;
        controls.stateTitle = state.loaded ? QStringLiteral("In memory")
                                           : QStringLiteral("Downloaded, not in memory");
        controls.stateSymbol =
            state.loaded ? QStringLiteral("bolt.fill") : QStringLiteral("internaldrive");
        controls.memoryLine = memoryLine(card, state);
        // The fraction is copied only along with a label; a load fraction without a recorded
        // operation is ignored.
        if (state.operation) {
            controls.operationLabel = text(label(*state.operation));
            controls.loadFraction = state.loadFraction;
        }
        if (failure) {
            controls.failure = failureNotice(*failure);
        }
        // The decision may belong to another model or have no reason, and then no notice appears.
        if (state.contextDecision && state.contextDecision->modelID == card.id &&
            state.contextDecision->reason) {
            controls.context =
                DetailNotice{NoticeKind::info, QStringLiteral("Context reduced automatically"),
                             contextSentence(*state.contextDecision), std::nullopt,
                             QStringLiteral("context-reduced")};
        }
        // "Make active" is offered unless this model is the only one in memory. Not loaded gives
        // make active and load; loaded beside one other gives make active and unload; loaded alone
        // gives unload only.
        if (!state.loaded) {
            controls.buttons = {LifecycleButton::makeActive, LifecycleButton::load};
        } else if (!state.others.empty()) {
            controls.buttons = {LifecycleButton::makeActive, LifecycleButton::unload};
        } else {
            controls.buttons = {LifecycleButton::unload};
        }
        // A recorded operation disables the whole row, but the buttons stay listed.
        controls.buttonsEnabled = !state.operation;
        out.installed = std::move(controls);
        return out;
    }
    if (out.download) {
        return out;
    }
    // Shows the first reason only, or the headline when the report lists none.
    if (report.compatibility == local::CompatibilityClass::unsupported) {
        out.unsupported =
            DetailNotice{NoticeKind::error, QStringLiteral("Cannot be downloaded for this device"),
                         text(report.reasons.empty() ? report.headline : report.reasons.front()),
                         std::nullopt, QStringLiteral("detail-unsupported")};
        return out;
    }
    DownloadOffer offer;
    offer.licence = licenceNotice(card);
    const LicenceFacts facts(card);
    // `QUrl` lower-cases the scheme while parsing, so "HTTPS" passes as well. An address with
    // another scheme or without a host drops the link, while the offer itself remains.
    if (facts.url && facts.url->scheme() == QLatin1String("https") &&
        !facts.url->host().isEmpty()) {
        offer.licenceLink = facts.url;
    }
    offer.buttonTitle = QStringLiteral("Download ") + bytes(card.totalBytes);
    offer.buttonName = QStringLiteral("detail-download-") + text(card.id);
    // Being unable to load now doesn't withdraw the offer; the headline is added as a caption to
    // the download button.
    if (!report.canLoadNow) {
        offer.caption = text(report.headline);
    }
    out.offer = std::move(offer);
    return out;
}

} // namespace zorva::ui
