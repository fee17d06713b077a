/*
 * Computes the texts, rows and states of a repository's page as plain values, without touching
 * widgets or keeping state between calls. The facts and the file list come from the inspection
 * alone. The verdict decides whether a card can be offered, and the add controls then work on the
 * card and report, which are both present when the verdict's kind is card. Both decisions test the
 * blocking conditions first and return at the first match, so the order of their branches is part
 * of the result.
 */
#include "ZorvaUI/Models/Hub/HubRepositoryContent.hpp"

#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace zorva::ui {
namespace {

using hubtext::bytes;
using hubtext::text;

QString joined(const std::vector<std::string> &items) {
    QStringList out;
    for (const std::string &item : items) {
        out << text(item);
    }
    return out.join(QStringLiteral(", "));
}

// Keeps a missing value missing instead of turning it into an empty string, so the row can still
// show its placeholder.
std::optional<QString> optionalText(const std::optional<std::string> &value) {
    return value ? std::optional(text(*value)) : std::nullopt;
}

} // namespace

std::vector<RepositoryFact> repositoryFacts(const local::HubRepositoryInspection &inspection,
                                            const std::string &locale) {
    const auto present = [](bool yes) {
        return yes ? QStringLiteral("Present") : QStringLiteral("Missing");
    };
    std::optional<QString> quantization;
    // Zero and negative bit counts are treated as unknown, so the row shows its placeholder rather
    // than "0-bit"; a value of 4 gives "4-bit".
    if (inspection.quantizationBits && *inspection.quantizationBits > 0) {
        quantization = QString::number(*inspection.quantizationBits) + QStringLiteral("-bit");
    }
    // The same rule as for the bits: a length that is not positive leaves the value unset. This is
    // the one fact that depends on the locale.
    std::optional<QString> context;
    if (inspection.contextLength && *inspection.contextLength > 0) {
        context = formattedTokens(*inspection.contextLength, locale);
    }
    std::optional<QString> commit;
    // An empty revision leaves the value unset. Otherwise the first 12 characters are shown, so a
    // 40-character hash is cut to 12, while a shorter revision appears whole because substr stops
    // at the end.
    if (!inspection.snapshot.revision.empty()) {
        commit = text(inspection.snapshot.revision.substr(0, 12));
    }
    // The order here is the order of the rows. The licence, chat template and tokenizer rows
    // always carry a value, because their absence is itself worth telling; the others may be left
    // to the placeholder.
    return {
        {QStringLiteral("Architecture"), optionalText(inspection.modelType), true},
        {QStringLiteral("Model class"),
         inspection.architectures.empty() ? std::nullopt
                                          : std::optional(joined(inspection.architectures)),
         false},
        {QStringLiteral("Based on"),
         inspection.baseModels.empty() ? std::nullopt
                                       : std::optional(joined(inspection.baseModels)),
         false},
        {QStringLiteral("Task"), optionalText(inspection.pipelineTag), false},
        {QStringLiteral("Quantization"), quantization, false},
        {QStringLiteral("Context window"), context, false},
        {QStringLiteral("Licence"),
         inspection.license ? text(*inspection.license) : QStringLiteral("Not declared"), false},
        {QStringLiteral("Commit"), commit, true},
        {QStringLiteral("Chat template"), present(inspection.hasChatTemplate), false},
        {QStringLiteral("Tokenizer"), present(inspection.hasTokenizer), false},
    };
}

// The two parts are joined as they are, so the web address must bring its own trailing slash.
// Strict parsing rejects malformed input instead of repairing it, and an address with another
// scheme, without a host or with user information gives no link.
std::optional<QUrl> repositoryPage(const std::string &hubWebAddress, const std::string &repo) {
    const QUrl url(text(hubWebAddress + repo), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

RepositoryFiles repositoryFiles(const local::HubRepositoryInspection &inspection) {
    RepositoryFiles out;
    const std::size_t count = inspection.plannedFiles.size();
    out.detail = QString::number(count) + QStringLiteral(" to download · ") +
                 bytes(inspection.plannedBytes());
    // The inspection is const, so a copy is sorted. The stable sort keeps files of equal size in
    // their planned order, which makes the choice of the shown rows repeatable.
    std::vector<local::HubSnapshot::File> files = inspection.plannedFiles;
    std::stable_sort(files.begin(), files.end(),
                     [](const auto &a, const auto &b) { return a.size > b.size; });
    // The bound is the smaller of the two counts, so 3 planned files give 3 rows and 11 give 8.
    for (std::size_t i = 0; i < std::min(count, RepositoryFiles::shownFiles); ++i) {
        out.rows.push_back({text(files[i].path), bytes(files[i].size), true});
    }
    // Counts what the rows left out: with 11 planned files and 8 shown, the line reads "and 3
    // smaller files". At 8 or fewer it stays unset.
    if (count > RepositoryFiles::shownFiles) {
        out.smallerFiles = QStringLiteral("and ") +
                           QString::number(count - RepositoryFiles::shownFiles) +
                           QStringLiteral(" smaller files");
    }
    if (const std::size_t ignored = inspection.ignoredFiles.size(); ignored > 0) {
        out.ignoredFiles = QString::number(ignored) + QStringLiteral(" other file") +
                           (ignored == 1 ? QString() : QStringLiteral("s")) +
                           QStringLiteral(" in the repository would never be downloaded "
                                          "(documentation, code, other formats).");
    }
    return out;
}

// A runtime that cannot run the repository is reported before a missing card, because the
// controller builds no card for such a repository and the generic refusal would hide the real
// reason.
RepositoryVerdict repositoryVerdict(const HubRepositoryController::Loaded &loaded) {
    RepositoryVerdict out;
    if (const auto reason = loaded.compatibility.reason()) {
        out.kind = RepositoryVerdict::Kind::unsupported;
        out.objectName = QStringLiteral("hub-unsupported");
        out.title = QStringLiteral("Cannot be added");
        out.message = text(*reason);
        return out;
    }
    // Card and report are both needed from here on. The fallback message serves a record that has
    // neither a card nor a recorded error, such as one loaded after the on-device state had gone.
    if (!loaded.card || !loaded.report) {
        out.kind = RepositoryVerdict::Kind::refused;
        out.objectName = QStringLiteral("hub-refused");
        out.title = QStringLiteral("Cannot be added");
        out.message = loaded.cardError
                          ? text(*loaded.cardError)
                          : QStringLiteral("The repository could not be turned into a model card.");
        return out;
    }
    const local::CompatibilityReport &report = *loaded.report;
    out.kind = RepositoryVerdict::Kind::card;
    out.objectName = QStringLiteral("hub-verdict");
    out.headline = text(report.headline);
    // Starts at the second reason, so three reasons give two bullets. With one reason or none the
    // loop does not run.
    for (std::size_t i = 1; i < report.reasons.size(); ++i) {
        out.bullets << text(report.reasons[i]);
    }
    // The runtime's notes follow the report's reasons in the same list.
    if (const auto *supported = loaded.compatibility.supportedValue()) {
        for (const std::string &note : supported->notes) {
            out.bullets << text(note);
        }
    }
    if (loaded.inspection.license) {
        out.licenceSentence = QStringLiteral("Licence declared by the repository: ") +
                              text(*loaded.inspection.license) +
                              QStringLiteral(". Zorva has not reviewed it; read it on Hugging "
                                             "Face before using the model.");
    }
    return out;
}

// Installation outranks a leftover download status, and a running download outranks the fit
// report. The status may be null, which means that no download is known.
AddControls addControls(const local::LocalModelCard &card, const local::CompatibilityReport &report,
                        IsInstalled installed, const local::DownloadStatus *status,
                        IsAdding adding) {
    using Phase = local::DownloadStatus::Phase::Kind;
    AddControls out;
    if (installed == IsInstalled::yes) {
        out.kind = AddControls::Kind::installed;
        out.objectName = QStringLiteral("hub-installed");
        out.text = QStringLiteral("Installed");
        out.symbol = QStringLiteral("checkmark.circle.fill");
        out.color = design::ZorvaColor::success;
        return out;
    }
    // Completed and cancelled downloads fall through, so after a cancellation the model can be
    // offered again. Other phases, failures included if there are such, keep the progress view.
    if (status && status->phase.kind() != Phase::completed &&
        status->phase.kind() != Phase::cancelled) {
        out.kind = AddControls::Kind::downloading;
        out.objectName = QStringLiteral("hub-download");
        out.detail = QStringLiteral(
            "The download continues from the Models tab, where it can be paused or cancelled.");
        out.color = design::ZorvaColor::textTertiary;
        return out;
    }
    if (report.compatibility == local::CompatibilityClass::unsupported) {
        out.kind = AddControls::Kind::notForDevice;
        out.objectName = QStringLiteral("hub-not-for-device");
        out.text = QStringLiteral("Not for this device");
        // The first reason, which the verdict's bullets leave out, becomes the message here; the
        // headline stands in when there are no reasons.
        out.detail = text(report.reasons.empty() ? report.headline : report.reasons.front());
        out.color = design::ZorvaColor::danger;
        return out;
    }
    out.kind = AddControls::Kind::add;
    out.objectName = QStringLiteral("hub-add");
    out.text = QStringLiteral("Add as experimental · ") + bytes(card.totalBytes);
    out.symbol = QStringLiteral("plus.circle");
    out.color = design::ZorvaColor::onAccent;
    // While an add is running the button stays in place with the same title, but disabled, which
    // prevents a second add.
    out.enabled = adding == IsAdding::no;
    return out;
}

QString addedToastText(const local::LocalModelCard &card) {
    return QStringLiteral("Added as experimental. Downloading ") + bytes(card.totalBytes) +
           QStringLiteral(".");
}

} // namespace zorva::ui
