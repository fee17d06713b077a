// What the on-device model sheet's sections show, computed from their inputs alone.

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace zorva::ui {

namespace {

using hubtext::text;

// Spliced into sentences throughout this unit, mostly after "this", as in "Remove from this " +
// device, so the noun has to read naturally there, without an article of its own.
const QString device = text(core::DeviceName::noun);

// Made once per locale and thread: making one reads the locale's data again, and the sheet
// writes a dozen numbers whenever it shows an entry.
const icu::NumberFormat *numberFormat(const std::string &locale) {
    // The map owns the formatters and belongs to one thread, so the raw pointer handed back must
    // not be passed to another thread or kept past the end of this one. Adding further locales
    // leaves earlier pointers valid, since map nodes do not move.
    thread_local std::map<std::string, std::unique_ptr<icu::NumberFormat>> made;
    auto found = made.find(locale);
    if (found == made.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(
            icu::NumberFormat::createInstance(icu::Locale(locale.c_str()), status));
        // A failed creation is stored as null under the locale, so the lookup is not retried on
        // later calls and callers have to handle a null result.
        found = made.emplace(locale, U_SUCCESS(status) ? std::move(format) : nullptr).first;
    }
    return found->second.get();
}

// Goes through UTF-8, which both ICU and Qt convert without loss for well-formed text.
QString fromICU(const icu::UnicodeString &value) {
    std::string out;
    value.toUTF8String(out);
    return QString::fromStdString(out);
}

// The locale's default decimal form (at most three fraction digits).
QString localeDecimal(double value, const std::string &locale) {
    const auto format = numberFormat(locale);
    // Without a formatter the number still appears, in Qt's locale-independent form with a point
    // as decimal separator.
    if (!format) {
        return QString::number(value);
    }
    icu::UnicodeString out;
    format->format(value, out);
    return fromICU(out);
}

// Token counts below 1 or beyond any model's window are left out.
constexpr std::int64_t largestTokenCount = std::int64_t{1} << 40;

// The gate for the context lengths shown here: a count outside 1 to 2^40 (both ends included)
// becomes absent, so callers test one optional instead of repeating range checks. For example 0
// and -1 give nothing, while 8192 passes through unchanged.
std::optional<std::int64_t> tokenCount(std::optional<std::int64_t> value) {
    if (!value || *value < 1 || *value > largestTokenCount) {
        return std::nullopt;
    }
    return value;
}

// Changes just the first UTF-16 unit and leaves the rest as it is, so units and names later in the
// line keep their case. An empty string is returned untouched, which also keeps the index in
// range.
QString capitalizedFirst(QString value) {
    if (!value.isEmpty()) {
        value[0] = value[0].toUpper();
    }
    return value;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a level is added. A value outside the listed cases yields an empty string, which a fact row
// treats as a present value, not as its placeholder.
QString thermalName(local::ThermalLevel level) {
    switch (level) {
    case local::ThermalLevel::nominal:
        return QStringLiteral("Nominal");
    case local::ThermalLevel::fair:
        return QStringLiteral("Fair");
    case local::ThermalLevel::serious:
        return QStringLiteral("Serious");
    case local::ThermalLevel::critical:
        return QStringLiteral("Critical");
    }
    return {};
}

// The labels are shorter than some enumerator names because they are joined with commas into one
// table row. As in thermalName, a value without a case gives an empty string, so a new capability
// needs its own case to appear by name.
QString capabilityName(core::Capability capability) {
    switch (capability) {
    case core::Capability::text:
        return QStringLiteral("Text");
    case core::Capability::vision:
        return QStringLiteral("Vision");
    case core::Capability::tools:
        return QStringLiteral("Tools");
    case core::Capability::reasoning:
        return QStringLiteral("Reasoning");
    case core::Capability::structuredOutput:
        return QStringLiteral("Structured");
    case core::Capability::promptCaching:
        return QStringLiteral("Caching");
    case core::Capability::audioInput:
        return QStringLiteral("Audio");
    case core::Capability::documents:
        return QStringLiteral("Files");
    }
    return {};
}

// Keeps absent and empty apart: no value stays absent and leads to the row's placeholder, while an
// empty string stays a present, empty value.
std::optional<QString> optionalText(const std::optional<std::string> &value) {
    if (!value) {
        return std::nullopt;
    }
    return QString::fromStdString(*value);
}

// The first `count` characters (code points) of a revision.
QString shortRevision(const std::string &revision, qsizetype count) {
    const QString whole = QString::fromStdString(revision);
    // Cutting at code points rather than UTF-16 units means a surrogate pair cannot be split. A
    // 40-character hash with a count of 12 gives its first 12 characters; anything of 12 or fewer
    // comes back whole.
    const auto points = whole.toUcs4();
    if (points.size() <= count) {
        return whole;
    }
    // toUcs4 yields 32-bit unsigned integers while fromUcs4 takes char32_t, hence the cast. The
    // early return above guarantees that at least `count` elements exist to read.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), count);
}

} // namespace

// Because zero counts as unknown here, rows built from it show their placeholder rather than a
// size of zero. Callers that want zero written out have to call formattedByteCount directly, as
// the disk line of memoryLine does.
std::optional<QString> byteText(std::int64_t bytes) {
    if (bytes <= 0) {
        return std::nullopt;
    }
    return formattedByteCount(bytes);
}

// ---- compatibility ----

CompatibilityContent compatibilityContent(const local::CompatibilityReport &report,
                                          const std::string &locale) {
    CompatibilityContent out;
    out.compatibility = report.compatibility;
    out.headline = QString::fromStdString(report.headline);
    // Need and budget are kept as raw byte counts beside the formatted rows. They take part in the
    // equality comparison, so a change too small to alter the rounded text still counts as new
    // content.
    out.need = report.estimatedNeedBytes;
    out.budget = report.budgetBytes;
    // The cache label names the recommended context and falls back to the requested one when there
    // is no usable recommendation. With recommended 0 and requested 8192 the label speaks of 8192,
    // while the "Recommended context" row below reads "None fits".
    const auto context = tokenCount(report.recommendedContext)
                             ? tokenCount(report.recommendedContext)
                             : tokenCount(report.requestedContext);
    const QString kvLabel = context
                                ? QStringLiteral("KV cache at ") + formattedTokens(*context, locale)
                                : QStringLiteral("KV cache");
    const auto recommended = tokenCount(report.recommendedContext);
    // The order of this list is the order of the rows. Sizes pass through byteText, so an unknown
    // or zero figure keeps its row and shows the placeholder, whereas the thermal, recommendation
    // and load rows hold a text in either case.
    out.rows = {
        {QStringLiteral("Weights"), byteText(report.weightsBytes)},
        {kvLabel, byteText(report.kvCacheBytes)},
        {QStringLiteral("Runtime overhead"), byteText(report.runtimeOverheadBytes)},
        {QStringLiteral("Estimated need"), byteText(report.estimatedNeedBytes)},
        {QStringLiteral("Usable by one app here"), byteText(report.budgetBytes)},
        {QStringLiteral("Device memory"), byteText(report.physicalBytes)},
        {QStringLiteral("Available right now"),
         report.availableBytes ? byteText(*report.availableBytes) : std::nullopt},
        {QStringLiteral("Thermal state"), thermalName(report.thermal)},
        {QStringLiteral("Recommended context"),
         recommended ? formattedTokens(*recommended, locale) : QStringLiteral("None fits")},
        {QStringLiteral("Can load now"),
         report.canLoadNow ? QStringLiteral("Yes") : QStringLiteral("No")},
    };
    for (const std::string &reason : report.reasons) {
        out.reasons.push_back(QString::fromStdString(reason));
    }
    // The wording depends on the basis of the report: a measured label is described as resting on
    // a benchmark, and any other basis is called an estimate and points to the benchmark in Lab.
    // Both warn that available memory varies.
    out.disclaimer =
        report.basis == local::CompatibilityBasis::measuredOnThisDevice
            ? QStringLiteral("This label rests on a benchmark run on this ") + device +
                  QStringLiteral(". Memory available at a given moment still depends on what "
                                 "else is running.")
            : QStringLiteral("These figures are estimates computed from file sizes and a memory "
                             "formula, not a guarantee: what is available depends on what else "
                             "this ") +
                  device +
                  QStringLiteral(" is doing. Run the benchmark in Lab to measure this model here.");
    return out;
}

QString memoryLine(const std::optional<local::LoadedModelState> &state, bool loaded,
                   const std::vector<QString> &otherNames, std::int64_t bytesOnDisk,
                   const std::string &locale) {
    // Both conditions are needed: the flag says the model counts as loaded, the state supplies the
    // figures. If either is missing, the line falls through to the other models and then to the
    // disk size.
    if (loaded && state) {
        QStringList parts;
        // Two tests, because the weight size may be absent or may be present but zero or less. In
        // both cases the part is dropped and the line begins with the load time.
        if (state->info.weightsMemoryBytes) {
            if (const auto weights = byteText(*state->info.weightsMemoryBytes)) {
                parts.push_back(*weights + QStringLiteral(" of weights"));
            }
        }
        const double seconds = state->info.loadTime;
        // A load time that is negative, infinite or not a number is replaced by the bare word
        // "loaded". The list therefore has at least one part, and the joined line cannot be empty.
        if (std::isfinite(seconds) && seconds >= 0) {
            parts.push_back(QStringLiteral("loaded in ") + QString::number(seconds, 'f', 1) +
                            QStringLiteral(" s"));
        } else {
            parts.push_back(QStringLiteral("loaded"));
        }
        if (const auto ceiling = tokenCount(state->contextCeiling)) {
            parts.push_back(QStringLiteral("context up to ") + formattedTokens(*ceiling, locale));
        }
        if (state->isGenerating) {
            parts.push_back(QStringLiteral("answering now"));
        }
        // Capitalizing happens after joining because the first part varies. With no weight size, a
        // load time of 2.34 and no usable ceiling, the parts give "loaded in 2.3 s", shown as
        // "Loaded in 2.3 s".
        return capitalizedFirst(parts.join(QStringLiteral(" \u00B7 ")));
    }
    // Names of models in memory take precedence over the disk size, which is shown when this model
    // is not loaded and no other name was passed in.
    if (!otherNames.empty()) {
        QStringList names(otherNames.begin(), otherNames.end());
        return QStringLiteral("In memory now: ") + names.join(QStringLiteral(", ")) +
               QStringLiteral(".");
    }
    // A negative size is clamped to zero and formatted directly, not through byteText, because
    // this is the last fallback and needs a text even for zero bytes.
    return formattedByteCount(std::max<std::int64_t>(bytesOnDisk, 0)) + QStringLiteral(" on disk.");
}

QString memoryLine(const LocalModels &local, const local::LocalModelCard &card, bool loaded,
                   const std::vector<local::LoadedModelInfo> &others, const std::string &locale) {
    std::vector<QString> names;
    for (const auto &info : others) {
        // The lookups run from registry to catalogue to store and stop at the first card found, so
        // the registry's display name wins when several know the model. A model unknown to all
        // three is listed by its raw identifier.
        std::optional<local::LocalModelCard> known = local.registry().model(info.modelID);
        if (!known) {
            known = local.catalog().card(info.modelID);
        }
        if (!known) {
            known = local.modelStore().card(info.modelID);
        }
        names.push_back(QString::fromStdString(known ? known->displayName : info.modelID));
    }
    // The card's declared total is the starting value; an installed copy with the same identifier
    // replaces it with the bytes actually on disk. A model that is not installed therefore shows
    // its declared size.
    std::int64_t bytes = card.totalBytes;
    for (const auto &installed : local.installed()) {
        if (installed.card.id == card.id) {
            bytes = installed.bytesOnDisk;
            break;
        }
    }
    // The state is looked up whatever `loaded` says, since the pure overload ignores it when the
    // flag is false.
    return memoryLine(loadedState(local, card.id), loaded, names, bytes, locale);
}

// ---- performance ----

MetricFigures metricFigures(double tokensPerSecond, std::optional<double> timeToFirstToken,
                            std::optional<std::int64_t> peakMemoryBytes) {
    // Rejects infinite, not-a-number and negative readings but lets zero through, so a speed of 0
    // shows as "0.0". Peak memory goes through byteText instead, where zero counts as absent.
    const auto figure = [](double value, int decimals) -> std::optional<QString> {
        if (!std::isfinite(value) || value < 0) {
            return std::nullopt;
        }
        return QString::number(value, 'f', decimals);
    };
    // There are three figures whatever is missing; an unusable reading leaves its value absent and
    // keeps its label and symbol. Peak memory has no unit because byteText already includes one.
    // For example 41.27 tokens per second becomes "41.3" and a first token after 0.318 s becomes
    // "0.32".
    return {{
        {QStringLiteral("Decode"), figure(tokensPerSecond, 1), QStringLiteral("tok/s"),
         QStringLiteral("speedometer")},
        {QStringLiteral("First token"),
         timeToFirstToken ? figure(*timeToFirstToken, 2) : std::nullopt, QStringLiteral("s"),
         QStringLiteral("bolt")},
        {QStringLiteral("Peak memory"), peakMemoryBytes ? byteText(*peakMemoryBytes) : std::nullopt,
         std::nullopt, QStringLiteral("memorychip")},
    }};
}

PerformanceContent performanceContent(const local::LocalModelCard &card,
                                      const std::optional<local::ModelMeasurement> &here) {
    PerformanceContent out;
    out.here.badge = QStringLiteral("Measured on this ") + device;
    out.here.badgeSymbol = text(core::DeviceName::symbol);
    if (here) {
        out.here.figures =
            metricFigures(here->tokensPerSecond, here->timeToFirstToken, here->peakMemoryBytes);
        // A measurement without a date keeps its figures but gets no line beneath them, as the
        // sentence is built around the date. An empty machine name is replaced by the device model
        // identifier.
        if (here->date && !here->date->empty()) {
            out.here.line =
                QStringLiteral("Benchmark of ") + QString::fromStdString(*here->date) +
                QStringLiteral(", ") +
                QString::fromStdString(here->machine.empty() ? here->deviceModelIdentifier
                                                             : here->machine) +
                QStringLiteral(".");
        }
    } else {
        // The line takes the place of the figures here, which stay absent. The same pairing is
        // used for the verification card below.
        out.here.line = QStringLiteral("Not measured. Run the benchmark in Lab once the model is "
                                       "installed to get figures for this ") +
                        device + QStringLiteral(".");
    }

    // Where the published figures were taken: a computer when the record names this system.
    const QString place = card.verified && card.verified->platform != core::DeviceName::system
                              ? QStringLiteral("device")
                              : device;
    // The badge is set before the record is tested, so the card is titled even when nothing was
    // published. With no record, `place` has the same noun as the other card.
    out.verification.badge = QStringLiteral("Measured on the verification ") + place;
    out.verification.badgeSymbol = QStringLiteral("desktopcomputer");
    if (const auto &record = card.verified) {
        out.verification.figures =
            metricFigures(record->tokensPerSecond, std::optional<double>(record->timeToFirstToken),
                          record->peakMemoryBytes);
        // Joined in the order machine, platform with system version, date, then the runtime if the
        // record names one. The closing sentence tells the reader that these figures come from
        // another machine.
        QString line = QString::fromStdString(record->machine) + QStringLiteral(", ") +
                       QString::fromStdString(record->platform) + QStringLiteral(" ") +
                       QString::fromStdString(record->osVersion) + QStringLiteral(", ") +
                       QString::fromStdString(record->date);
        if (record->runtime) {
            line += QStringLiteral(", ") + QString::fromStdString(*record->runtime);
        }
        line += QStringLiteral(". Measured on that ") + place +
                QStringLiteral(", not on this one: run the benchmark to measure yours.");
        out.verification.line = line;
    } else {
        out.verification.line = QStringLiteral("No measurement was published for this model.");
    }
    return out;
}

// ---- validation ----

QString ProbeLine::outcome() const {
    // An absent result is a third outcome, distinct from false: a check nobody attempted must not
    // read as a failure. symbol() makes the same three-way choice, so the two have to be changed
    // together.
    if (!result) {
        return QStringLiteral("Not attempted");
    }
    return *result ? QStringLiteral("Passed") : QStringLiteral("Failed");
}

// The symbol and the words from outcome() are shown side by side, so every result needs a matching
// pair: dash for not attempted, tick for passed, cross for failed.
QString ProbeLine::symbol() const {
    if (!result) {
        return QStringLiteral("minus.circle");
    }
    return *result ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

ValidationContent validationContent(const local::LocalModelCard &card) {
    ValidationContent out;
    if (const auto &record = card.validation) {
        // With a record there are eight rows in a fixed order, and checks that were not attempted
        // stay in the list instead of being dropped. `sentence` is left absent, which separates
        // this case from the two below.
        out.probes = {
            {QStringLiteral("Downloaded and hashed"), record->downloaded},
            {QStringLiteral("Loaded"), record->loaded},
            {QStringLiteral("Generated an answer"), record->generated},
            {QStringLiteral("Cancelled mid-answer"), record->cancelled},
            {QStringLiteral("Unloaded and reloaded"), record->reloaded},
            {QStringLiteral("Tool call"), record->toolCall},
            {QStringLiteral("Thinking block"), record->thinking},
            {QStringLiteral("Image input"), record->image},
        };
        // An empty note is treated like a missing one, so no blank paragraph is produced.
        if (record->notes && !record->notes->empty()) {
            out.notes = QString::fromStdString(*record->notes);
        }
    } else if (card.status != local::ModelStatus::verified) {
        // Without a record the explanation depends on the card's status: this one is for models
        // not marked verified. A verified model gets its own explanation, followed by a remark
        // that the individual steps were not recorded.
        out.sentence =
            QStringLiteral("Nothing was exercised: nobody has run this model with Zorva.");
    } else {
        out.sentence = text(card.verificationExplanation()) +
                       QStringLiteral(" The catalogue holds no step-by-step record for it.");
    }
    return out;
}

// ---- provenance ----

QString updateButtonLabel(std::int64_t availableBytes) {
    // An unknown size shortens the label to plain "Update" instead of leaving empty brackets.
    const auto size = byteText(availableBytes);
    return size ? QStringLiteral("Update (") + *size + QStringLiteral(")")
                : QStringLiteral("Update");
}

ProvenanceContent provenanceContent(const local::ModelRegistry::Entry &entry,
                                    const ProvenanceInputs &inputs) {
    const local::LocalModelCard &card = entry.card;
    const LicenceFacts facts(card);
    ProvenanceContent out;
    out.rows.push_back({QStringLiteral("Licence"), QString::fromStdString(facts.id)});
    // A mirrored model names both sources in the order they are described, mirror first and
    // Hugging Face as fallback. The host comes from the inputs, which keeps this function free of
    // settings lookups.
    out.rows.push_back({QStringLiteral("Downloaded from"),
                        facts.mirrored
                            ? QString::fromStdString(inputs.mirrorHost) +
                                  QStringLiteral(" mirror, then Hugging Face as fallback")
                            : QStringLiteral("Hugging Face only (not re-hosted)")});
    out.rows.push_back(
        {QStringLiteral("Repository"), QString::fromStdString(card.repo), std::nullopt, true});
    out.rows.push_back({QStringLiteral("Catalogue revision"), shortRevision(card.revision, 12),
                        std::nullopt, true});
    // The row exists for installed models alone. If the installed revision is not known, the row
    // stays and shows its placeholder, and both revisions are cut to 12 characters so they can be
    // compared by eye.
    if (entry.isInstalled) {
        out.rows.push_back({QStringLiteral("Installed revision"),
                            entry.installedRevision
                                ? std::optional(shortRevision(*entry.installedRevision, 12))
                                : std::nullopt,
                            std::nullopt, true});
    }
    QString files = QString::number(card.files.size());
    if (const auto size = byteText(card.totalBytes)) {
        files += QStringLiteral(", ") + *size;
    }
    out.rows.push_back({QStringLiteral("Files"), files});
    // One file without a SHA-256 is enough to switch to the weaker wording, so the stronger claim
    // is made when no file lacks it.
    const bool everySHA = std::all_of(card.files.begin(), card.files.end(),
                                      [](const local::LocalModelFile &f) { return f.hasSHA256(); });
    out.rows.push_back({QStringLiteral("Integrity"),
                        everySHA ? QStringLiteral("SHA-256 of every file")
                                 : QStringLiteral("SHA-256 of the weights, git blob id of small "
                                                  "files")});
    QString listed;
    // The order of these tests decides the text: an import by the user is reported first, whatever
    // the origin says, and the missing origin has to be ruled out before it is dereferenced in the
    // next branch.
    if (inputs.imported) {
        listed = QStringLiteral("Added by you from Hugging Face");
    } else if (!entry.origin) {
        listed = QStringLiteral("Installed, no longer in the catalogue");
    } else if (*entry.origin == local::ModelCatalog::Origin::onlineCatalog) {
        listed = QStringLiteral("From the online catalog");
    } else {
        listed = QStringLiteral("Included with the app");
    }
    out.rows.push_back({QStringLiteral("Listed"), listed});
    out.note = optionalText(facts.note);
    if (facts.url) {
        out.licence = webLink(facts.url->toString());
    }
    QString hub = QString::fromStdString(inputs.hubWebAddress);
    // Ensures a slash between address and repository whether or not the configured address ends in
    // one, without doubling it.
    if (!hub.endsWith(QLatin1Char('/'))) {
        hub += QLatin1Char('/');
    }
    // With no repository the link stays absent; otherwise it would point at the Hub's front page.
    if (!card.repo.empty()) {
        out.repository = webLink(hub + QString::fromStdString(card.repo));
    }
    // An offer needs both an installed copy and a known update. While a download runs the offer
    // remains visible but disabled, so the button does not vanish and a second download is not
    // started from it.
    if (entry.isInstalled && inputs.update) {
        out.update =
            UpdateOffer{QString::fromStdString(inputs.update->summary()),
                        updateButtonLabel(inputs.update->availableBytes), !inputs.downloading};
    }
    return out;
}

// ---- facts ----

QString thinkingText(const local::ThinkingSupport &thinking) {
    // The order matters: `toggleable` is read only for models that support thinking, and the
    // default only for those that can be switched. A toggleable model with the default off gives
    // "Can be switched; off by default".
    if (!thinking.supported) {
        return QStringLiteral("No separate thinking block");
    }
    if (!thinking.toggleable) {
        return QStringLiteral("Always thinks before answering");
    }
    return QStringLiteral("Can be switched; ") +
           (thinking.defaultOn ? QStringLiteral("on") : QStringLiteral("off")) +
           QStringLiteral(" by default");
}

std::vector<FactLine> factsContent(const local::LocalModelCard &card, const std::string &locale) {
    // Takes the naming function as a parameter so tasks, capabilities and tags share one loop. An
    // empty list gives an empty string, not an absent value, which is why the tags row tests for
    // emptiness itself to reach the placeholder.
    const auto joined = [](const auto &items, const auto &name) {
        QStringList parts;
        for (const auto &item : items) {
            parts.push_back(name(item));
        }
        return parts.join(QStringLiteral(", "));
    };
    std::vector<FactLine> rows;
    rows.push_back(
        {QStringLiteral("Identifier"), QString::fromStdString(card.id), std::nullopt, true});
    // The more specific `modelFamily` is preferred when the card has one, and `family` fills in
    // otherwise.
    rows.push_back({QStringLiteral("Family"),
                    QString::fromStdString(card.modelFamily ? *card.modelFamily : card.family)});
    rows.push_back({QStringLiteral("Publisher"), QString::fromStdString(card.publisher)});
    rows.push_back({QStringLiteral("Architecture"), QString::fromStdString(card.architecture),
                    std::nullopt, true});
    rows.push_back({QStringLiteral("Quantization"), QString::fromStdString(card.quantization)});
    rows.push_back({QStringLiteral("Parameters"),
                    card.parameterCount && *card.parameterCount > 0
                        ? std::optional(ModelFormat::parameters(*card.parameterCount))
                        : std::nullopt});
    const auto context = tokenCount(card.contextLength);
    rows.push_back({QStringLiteral("Context window"),
                    context ? std::optional(formattedTokens(*context, locale)) : std::nullopt});
    rows.push_back({QStringLiteral("Tasks"),
                    joined(card.supportedTasks,
                           [](const std::string &task) { return QString::fromStdString(task); })});
    rows.push_back(
        {QStringLiteral("Declared capabilities"), joined(card.capabilities, capabilityName)});
    rows.push_back({QStringLiteral("Categories"),
                    card.tags.empty()
                        ? std::nullopt
                        : std::optional(joined(card.tags, [](const std::string &tag) {
                              return QString::fromStdString(local::ModelTag::title(tag));
                          }))});
    rows.push_back({QStringLiteral("Thinking"),
                    card.thinking ? std::optional(thinkingText(*card.thinking)) : std::nullopt});
    // The image row is added only for models that declare vision; other models have no such row at
    // all, rather than one with a placeholder.
    if (std::find(card.capabilities.begin(), card.capabilities.end(), core::Capability::vision) !=
        card.capabilities.end()) {
        std::optional<QString> images;
        if (card.maxImages && *card.maxImages > 0) {
            images = QString::number(*card.maxImages);
            // The comparison treats an absent flag like false, so the suffix is left out only when
            // multiple images are explicitly supported. A limit of 4 without that flag reads "4
            // (one at a time)".
            if (card.supportsMultipleImages != true) {
                *images += QStringLiteral(" (one at a time)");
            }
        }
        rows.push_back({QStringLiteral("Images per request"), images});
    }
    rows.push_back({QStringLiteral("Chat template"), optionalText(card.promptTemplate)});
    rows.push_back({QStringLiteral("Tokenizer"), optionalText(card.tokenizer)});
    rows.push_back({QStringLiteral("Runtime checked with"), optionalText(card.requiredRuntime)});
    const double gigabytes = card.minimumDeviceMemoryGB;
    // Limits the figure to finite values above zero and below one million; anything else shows the
    // placeholder. The locale decides the decimal separator, so 1.5 may read "1.5 GB" or "1,5 GB".
    rows.push_back({QStringLiteral("Device memory asked for"),
                    std::isfinite(gigabytes) && gigabytes > 0 && gigabytes < 1e6
                        ? std::optional(localeDecimal(gigabytes, locale) + QStringLiteral(" GB"))
                        : std::nullopt});
    rows.push_back({QStringLiteral("Catalogue's memory estimate"),
                    byteText(card.estimatedRuntimeMemoryBytes)});
    // The third field carries the explanation as the row's source text, so the label stays short.
    rows.push_back({QStringLiteral("Status"), text(card.verificationLabel()),
                    text(card.verificationExplanation())});
    return rows;
}

// ---- maintenance ----

QString verificationMessage(const local::InstalledVerification &verification) {
    QString message = QString::fromStdString(verification.summary());
    // Works on a copy, damaged files first and missing ones after, so damaged names take the
    // places first when the list is cut.
    std::vector<std::string> problems = verification.damagedFiles;
    problems.insert(problems.end(), verification.missingFiles.begin(),
                    verification.missingFiles.end());
    // File names are added only for a state other than intact, so a good result is not followed by
    // a list of problems.
    if (!problems.empty() && verification.state != local::InstalledVerification::State::intact) {
        QStringList shown;
        // At most four names are written out, and an ellipsis marks the rest. With three damaged
        // and two missing files, the three damaged ones and the first missing one appear, followed
        // by the ellipsis.
        for (std::size_t i = 0; i < problems.size() && i < 4; ++i) {
            shown.push_back(QString::fromStdString(problems[i]));
        }
        message += QStringLiteral(" ") + shown.join(QStringLiteral(", "));
        if (problems.size() > 4) {
            message += QStringLiteral("\u2026");
        }
    }
    // Added whatever the state, because files without a checksum limit what even an intact result
    // can say. One file reads "1 small file has", three read "3 small files have".
    if (const std::size_t n = verification.unverifiableFiles.size(); n > 0) {
        message += QStringLiteral(" ") + QString::number(n) + QStringLiteral(" small file") +
                   (n == 1 ? QStringLiteral(" has") : QStringLiteral("s have")) +
                   QStringLiteral(" no recorded checksum to compare with.");
    }
    return message;
}

MaintenanceContent
maintenanceContent(const local::LocalModelCard &card,
                   const std::optional<local::InstalledVerification> &verification, bool verifying,
                   bool downloading) {
    MaintenanceContent out;
    // The notice and the progress text are set independently, so an earlier result can still be
    // shown while a new check runs. Without any result there is neither a notice nor a repair
    // button.
    if (verification) {
        const bool intact = verification->state == local::InstalledVerification::State::intact;
        out.notice = VerificationNotice{
            intact, intact ? QStringLiteral("Files intact") : QStringLiteral("Files need repair"),
            verificationMessage(*verification)};
        out.repairShown = verification->state == local::InstalledVerification::State::damaged;
    }
    if (verifying) {
        const auto size = byteText(card.totalBytes);
        out.progress = (size ? QStringLiteral("Hashing ") + *size : QStringLiteral("Hashing")) +
                       QStringLiteral(". This reads every file once.");
    }
    // Verifying is blocked during a check, so a second one cannot be started on top, and during a
    // download, while the model's files may be changing.
    out.verifyEnabled = !verifying && !downloading;
    return out;
}

QString removeLabel() {
    return QStringLiteral("Remove from this ") + device;
}

// ---- context ----

QString contextSentence(const local::ContextDecision &decision) {
    // Supplies the user's locale; the overload below takes it explicitly, so its result depends on
    // its arguments alone.
    return contextSentence(decision, userLocale());
}

QString contextSentence(const local::ContextDecision &decision, const std::string &locale) {
    // The default covers every reason not matched below, so an unfamiliar reason still gives a
    // complete sentence. Each phrase is written to follow "reduced" and the optional counts.
    QString phrase = QStringLiteral("by the runtime");
    if (decision.reason == "thermal") {
        phrase = QStringLiteral("because the device is warm");
    } else if (decision.reason == "memory") {
        phrase = QStringLiteral("to stay within this device's memory");
    } else if (decision.reason == "model") {
        phrase = QStringLiteral("to the model's own window");
    }
    QString sentence = QStringLiteral("The last generation ran with the context reduced ");
    // Each count is added only if it is usable, and the pieces manage their own spaces: the
    // opening text and the "from" part end in a space, the "to" part may not. With requested 8192,
    // effective 4096 and reason "memory", the sentence runs from the first count to the second and
    // ends with the memory phrase.
    if (const auto requested = tokenCount(decision.requested)) {
        sentence +=
            QStringLiteral("from ") + formattedInteger(*requested, locale) + QStringLiteral(" ");
    }
    if (const auto effective = tokenCount(decision.effective)) {
        sentence += QStringLiteral("to ") + formattedTokens(*effective, locale);
    }
    // Without either count the phrase follows the one space already there.
    if (!sentence.endsWith(QLatin1Char(' '))) {
        sentence += QLatin1Char(' ');
    }
    return sentence + phrase + QStringLiteral(".");
}

} // namespace zorva::ui
