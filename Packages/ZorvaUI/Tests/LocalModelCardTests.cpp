// The on-device model card and the download progress view: what they show as tables of their
// content, the card's actions on a real application model over a private models folder with
// scripted models served on 127.0.0.1, and reference PNGs of both in both schemes.

#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LocalModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "UndeletableFolder.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace zorva::ui::testing {
namespace {
namespace localModelCardTests {

using local::ModelSourcePolicy;
using Action = LocalModelCardAction;
using Content = LocalModelCardContent;
using Row = LocalModelCardContent::ActionRow;
using Kind = local::DownloadStatus::Phase::Kind;
using Phase = local::DownloadStatus::Phase;

// Every status carries the id "tiny", the same id that sampleCard() and the reports from fit()
// use, so the parts can be combined in one content. Byte counts left at 0 stand for a job whose
// progress does not matter to the case.
local::DownloadStatus status(Phase phase, std::int64_t done = 0, std::int64_t total = 0) {
    local::DownloadStatus out;
    out.id = "tiny";
    out.phase = std::move(phase);
    out.bytesDone = done;
    out.bytesTotal = total;
    return out;
}

// The report varies in class, loadability and reasons, while the headline stays fixed. canLoadNow
// is separate from the class because a model can suit the computer and still not be loadable at
// this moment.
local::CompatibilityReport fit(local::CompatibilityClass compatibility, bool canLoadNow = true,
                               std::vector<std::string> reasons = {}) {
    local::CompatibilityReport out;
    out.modelID = "tiny";
    out.compatibility = compatibility;
    out.canLoadNow = canLoadNow;
    out.reasons = std::move(reasons);
    out.headline = "Runs comfortably.";
    return out;
}

// The other fields of the entry keep their defaults; a test that needs one, such as
// updateAvailable, sets it on the result.
local::ModelRegistry::Entry entryOf(local::LocalModelCard card) {
    local::ModelRegistry::Entry out;
    out.card = std::move(card);
    return out;
}

// 3 << 29 bytes are 1.5 * 2^30, and the 10 bytes less do not show after rounding, so the texts
// below expect "1.5 GB". In units of 1000 the same size would read 1.6. The display name differs
// from the id, which lets the tests tell which of the two a text or an object name is built from.
local::LocalModelCard sampleCard() {
    local::LocalModelCard card = local::testing::validCard("tiny", (std::int64_t{3} << 29) - 10);
    card.displayName = "Tiny Chat";
    card.parameterCount = 1'500'000'000;
    return card;
}

// Keeps the order of the buttons, so comparing the result also checks which one comes first.
QStringList texts(const std::vector<Content::Button> &buttons) {
    QStringList out;
    for (const auto &b : buttons) {
        out << b.text;
    }
    return out;
}

// ---- the content, without widgets ----

TEST(LocalModelCardContent, factsSpeedAndFavourite) {
    local::LocalModelCard card = sampleCard();
    EXPECT_EQ(Content::factsLine(card), QStringLiteral("1.5B · 4-bit · 1.5 GB · apache-2.0"));
    // Without a parameter count its part goes together with its separator, so the line does not
    // start with a stray dot.
    card.parameterCount.reset();
    EXPECT_EQ(Content::factsLine(card), QStringLiteral("4-bit · 1.5 GB · apache-2.0"));

    // The flag "here" travels beside the measurement and says whether it was taken on this
    // computer; the platform and device alone do not settle that.
    const auto measured = [](double speed, bool here, std::string platform, std::string device) {
        local::ModelMeasurement m;
        m.modelID = "tiny";
        m.tokensPerSecond = speed;
        m.platform = std::move(platform);
        m.deviceModelIdentifier = std::move(device);
        return ShownMeasurement{m, here};
    };
    // From 100 tok/s up the speed has no decimals, below it has one: 123.4 gives 123, 100 gives
    // 100 and 99.94 gives 99.9. 7.25 is exact in binary and the tie goes to the even digit, hence
    // 7.2. The place is this computer, the verification computer for a Linux run from elsewhere,
    // the device identifier for iOS, or nothing when that identifier is empty. Zero, infinity and
    // NaN give no speed at all.
    const struct {
        ShownMeasurement measurement;
        // No value means that the card must show no speed, which is different from an empty text.
        std::optional<QString> speed;
        // The longer form of the speed. Left empty where the case does not check it; the loop then
        // skips the comparison.
        QString value;
    } speeds[] = {
        {measured(123.4, true, "Linux", "box"), QStringLiteral("123 tok/s on this computer"),
         QStringLiteral("123 tok/s, measured on this computer")},
        {measured(100, true, "Linux", "box"), QStringLiteral("100 tok/s on this computer"), {}},
        {measured(99.94, false, "Linux", "box"),
         QStringLiteral("99.9 tok/s on the verification computer"),
         {}},
        {measured(7.25, false, "iOS", "iPhone15,2"), QStringLiteral("7.2 tok/s on iPhone15,2"),
         QStringLiteral("7.2 tok/s, measured on iPhone15,2")},
        {measured(12, false, "iOS", ""), QStringLiteral("12.0 tok/s"), {}},
        {measured(0, true, "Linux", "box"), std::nullopt, {}},
        {measured(std::numeric_limits<double>::infinity(), true, "Linux", "box"), std::nullopt, {}},
        {measured(std::nan(""), true, "Linux", "box"), std::nullopt, {}},
    };
    for (const auto &c : speeds) {
        LocalModelCardInputs in;
        in.report = fit(local::CompatibilityClass::compatible);
        in.measurement = c.measurement;
        const Content content = Content::make(entryOf(sampleCard()), in);
        // The raw speed is added to the failure message because the cases have no names.
        EXPECT_EQ(content.speed, c.speed) << c.measurement.value.tokensPerSecond;
        // The model is not installed in these cases, so it is the measurement that brings the
        // state line, even one whose speed is unusable, such as 0.
        EXPECT_TRUE(content.showsStateLine);
        if (!c.value.isEmpty()) {
            EXPECT_EQ(content.speedValue, c.value);
        }
    }

    LocalModelCardInputs in;
    in.report = fit(local::CompatibilityClass::compatible);
    Content plain = Content::make(entryOf(sampleCard()), in);
    // Object names are built from the id and accessible names from the display name, so renaming a
    // model does not break lookups by object name.
    EXPECT_EQ(plain.favourite.objectName, QStringLiteral("favorite-tiny"));
    EXPECT_EQ(plain.favourite.symbol, QStringLiteral("star"));
    EXPECT_EQ(plain.favouriteTint, design::ZorvaColor::textTertiary);
    EXPECT_EQ(plain.favourite.accessibleName, QStringLiteral("Add Tiny Chat to favourites"));
    // The same inputs with one flag changed, so the differences in symbol, tint and accessible
    // name come from the favourite alone.
    in.favourite = true;
    Content starred = Content::make(entryOf(sampleCard()), in);
    EXPECT_EQ(starred.favourite.symbol, QStringLiteral("star.fill"));
    EXPECT_EQ(starred.favouriteTint, design::ZorvaColor::warning);
    EXPECT_EQ(starred.favourite.accessibleName, QStringLiteral("Remove Tiny Chat from favourites"));
    EXPECT_EQ(starred.headerName, QStringLiteral("model-card-tiny"));
    EXPECT_EQ(starred.removeTitle, QStringLiteral("Remove Tiny Chat?"));
    EXPECT_EQ(starred.removeMessage,
              QStringLiteral("The weights, partial files and caches of this model are deleted "
                             "from this computer. Chats that used it are kept."));
    // The amount offered here is the size of the card, in the same rounding as in the facts line.
    EXPECT_EQ(starred.removeConfirm, QStringLiteral("Remove and free 1.5 GB"));
    // Text only as capabilities: no state line without installation or measurement.
    EXPECT_FALSE(starred.showsStateLine);
}

TEST(LocalModelCardContent, theExperimentalNote) {
    using local::CompatibilityClass;
    // A note belongs to a card that is experimental or imported. The experimental badge goes with
    // the note except when the compatibility class is itself experimental: an experimental card
    // with a compatible report has the badge, the same card with an experimental report does not.
    // The badge for added models follows the import flag alone.
    const struct {
        local::ModelStatus status;
        bool imported;
        CompatibilityClass compatibility;
        bool note;
        bool experimental;
        bool added;
    } cases[] = {
        {local::ModelStatus::verified, false, CompatibilityClass::compatible, false, false, false},
        {local::ModelStatus::experimental, false, CompatibilityClass::compatible, true, true,
         false},
        {local::ModelStatus::experimental, false, CompatibilityClass::experimental, true, false,
         false},
        {local::ModelStatus::experimental, true, CompatibilityClass::experimental, true, false,
         true},
        {local::ModelStatus::verified, true, CompatibilityClass::excellentFit, true, true, true},
    };
    for (const auto &c : cases) {
        local::LocalModelCard card = sampleCard();
        card.status = c.status;
        // Every case has a note text, including the verified one. Its absence there therefore
        // comes from the card's status and not from a missing text.
        card.statusNote = "Runs with a reduced vocabulary.";
        LocalModelCardInputs in;
        in.imported = c.imported;
        in.report = fit(c.compatibility);
        const Content content = Content::make(entryOf(card), in);
        EXPECT_EQ(content.showsNote, c.note);
        EXPECT_EQ(content.experimentalBadge, c.experimental);
        EXPECT_EQ(content.addedByYouBadge, c.added);
        EXPECT_EQ(content.statusNote.has_value(), c.note);
    }
    local::LocalModelCard empty = sampleCard();
    empty.status = local::ModelStatus::experimental;
    // An empty note counts as no note, so an experimental card without a text does not get a blank
    // line.
    empty.statusNote = "";
    LocalModelCardInputs in;
    in.report = fit(CompatibilityClass::compatible);
    EXPECT_FALSE(Content::make(entryOf(empty), in).statusNote);
}

// One case per line of the card's state table, and the edge cases between them.
TEST(LocalModelCardContent, theStateTable) {
    using local::CompatibilityClass;
    // A failed phase carries its error. This one serves both the first download that fails and the
    // update that fails.
    const auto failed = Phase::failed(local::DownloadError::hashMismatch("model.safetensors"));
    const struct {
        const char *name;
        bool installed;
        bool loaded;
        // No value means that there is no job for the model, which differs from a finished job
        // that is still listed as completed or cancelled.
        std::optional<Phase> phase;
        std::optional<LocalModelOperation> operation;
        CompatibilityClass compatibility;
        // When false, Load is disabled on an installed model while Chat stays enabled.
        bool canLoadNow;
        // Set for installed models: "In memory" when loaded, otherwise "Downloaded". A running or
        // failed update does not change it.
        std::optional<QString> presence;
        // Any job brings the progress view, except a completed or cancelled one on an installed
        // model, where the card returns to its plain installed look.
        bool progress;
        // A job that is preparing, downloading or verifying takes the row even on an installed
        // model. A paused or failed job takes it only while nothing is installed; otherwise the
        // installed row wins, so the model stays usable while its update waits. A completed job
        // without an installation leads back to the download row.
        Row row;
        QStringList buttons;
        // One flag per entry of buttons, in the same order. During loading it reads true, false:
        // Chat can still be pressed, Load cannot.
        std::vector<bool> enabled;
        // The installed flag, the loaded flag, the phase if there is a job, then the operation or
        // "idle", joined without separators. Installed, not loaded, paused and no operation gives
        // "truefalsepausedidle"; without a job the phase part is left out, as in "truefalseidle".
        QString stateKey;
    } cases[] = {
        {"idle",
         false,
         false,
         std::nullopt,
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         false,
         Row::download,
         {QStringLiteral("Download 1.5 GB")},
         {true},
         QStringLiteral("falsefalseidle")},
        {"downloading",
         false,
         false,
         Phase::downloading(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         true,
         Row::active,
         {QStringLiteral("Pause"), QStringLiteral("Cancel")},
         {true, true},
         QStringLiteral("falsefalsedownloadingidle")},
        {"preparing",
         false,
         false,
         Phase::preparing(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         true,
         Row::active,
         {QStringLiteral("Pause"), QStringLiteral("Cancel")},
         {true, true},
         QStringLiteral("falsefalsepreparingidle")},
        {"paused",
         false,
         false,
         Phase::paused(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         true,
         Row::paused,
         {QStringLiteral("Resume"), QStringLiteral("Cancel")},
         {true, true},
         QStringLiteral("falsefalsepausedidle")},
        {"failed",
         false,
         false,
         failed,
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         true,
         Row::failed,
         {QStringLiteral("Retry"), QStringLiteral("Cancel")},
         {true, true},
         QStringLiteral("falsefalsefailedidle")},
        {"completed left over",
         false,
         false,
         Phase::completed(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         std::nullopt,
         true,
         Row::download,
         {QStringLiteral("Download 1.5 GB")},
         {true},
         QStringLiteral("falsefalsecompletedidle")},
        {"installed",
         true,
         false,
         std::nullopt,
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("Downloaded"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, true},
         QStringLiteral("truefalseidle")},
        {"in memory",
         true,
         true,
         std::nullopt,
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("In memory"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Unload")},
         {true, true},
         QStringLiteral("truetrueidle")},
        {"update downloading",
         true,
         true,
         Phase::verifying(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("In memory"),
         true,
         Row::active,
         {QStringLiteral("Pause"), QStringLiteral("Cancel")},
         {true, true},
         QStringLiteral("truetrueverifyingidle")},
        {"update paused",
         true,
         false,
         Phase::paused(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("Downloaded"),
         true,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, true},
         QStringLiteral("truefalsepausedidle")},
        {"update failed",
         true,
         true,
         failed,
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("In memory"),
         true,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Unload")},
         {true, true},
         QStringLiteral("truetruefailedidle")},
        {"installed, job completed",
         true,
         false,
         Phase::completed(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("Downloaded"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, true},
         QStringLiteral("truefalsecompletedidle")},
        {"installed, job cancelled",
         true,
         false,
         Phase::cancelled(),
         std::nullopt,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("Downloaded"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, true},
         QStringLiteral("truefalsecancelledidle")},
        {"loading",
         true,
         false,
         std::nullopt,
         LocalModelOperation::loading,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("Downloaded"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, false},
         QStringLiteral("truefalseloading")},
        {"unloading",
         true,
         true,
         std::nullopt,
         LocalModelOperation::unloading,
         CompatibilityClass::compatible,
         true,
         QStringLiteral("In memory"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Unload")},
         {true, false},
         QStringLiteral("truetrueunloading")},
        {"cannot load now",
         true,
         false,
         std::nullopt,
         std::nullopt,
         CompatibilityClass::memoryIntensive,
         false,
         QStringLiteral("Downloaded"),
         false,
         Row::installed,
         {QStringLiteral("Chat"), QStringLiteral("Load")},
         {true, false},
         QStringLiteral("truefalseidle")},
        {"unsupported",
         false,
         false,
         std::nullopt,
         std::nullopt,
         CompatibilityClass::unsupported,
         false,
         std::nullopt,
         false,
         Row::refused,
         {},
         {},
         QStringLiteral("falsefalseidle")},
        {"unsupported, cancelled",
         false,
         false,
         Phase::cancelled(),
         std::nullopt,
         CompatibilityClass::unsupported,
         false,
         std::nullopt,
         true,
         Row::refused,
         {},
         {},
         QStringLiteral("falsefalsecancelledidle")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalModelCardInputs in;
        in.installed = c.installed;
        in.loaded = c.loaded;
        // Without a phase the status stays unset, so the card sees no job rather than a job with
        // empty counts.
        if (c.phase) {
            in.status = status(*c.phase, 100, 1000);
        }
        in.operation = c.operation;
        // A load fraction accompanies loading alone; unloading has an operation label but no
        // fraction.
        in.loadFraction =
            c.operation == LocalModelOperation::loading ? std::optional(0.25) : std::nullopt;
        in.report = fit(c.compatibility, c.canLoadNow);
        const Content content = Content::make(entryOf(sampleCard()), in);
        // Reduced to its text, since the expected column holds just that, while keeping "no
        // presence" distinct from an empty one.
        EXPECT_EQ(content.presence ? std::optional(content.presence->text) : std::nullopt,
                  c.presence);
        // These inputs have no measurement, so the state line depends on the installation alone.
        EXPECT_EQ(content.showsStateLine, c.installed);
        EXPECT_EQ(content.progress.has_value(), c.progress);
        EXPECT_EQ(content.actionRow, c.row);
        EXPECT_EQ(texts(content.buttons), c.buttons);
        std::vector<bool> enabled;
        for (const auto &b : content.buttons) {
            enabled.push_back(b.enabled);
        }
        EXPECT_EQ(enabled, c.enabled);
        // Remove is tied to the installed row. While an update downloads, the row is the active
        // one and Remove is not offered, although the model is installed.
        EXPECT_EQ(content.remove.has_value(), c.row == Row::installed);
        EXPECT_EQ(content.refusal.has_value(), c.row == Row::refused);
        EXPECT_EQ(content.operationLabel.has_value(), c.operation.has_value());
        EXPECT_EQ(content.stateKey, c.stateKey);
    }

    // The operation row and its load bar.
    LocalModelCardInputs loading;
    // Set up apart from the table because it checks the label, the fraction and the object names
    // in detail.
    loading.installed = true;
    loading.operation = LocalModelOperation::loading;
    loading.loadFraction = 0.4;
    loading.report = fit(CompatibilityClass::compatible);
    const Content busy = Content::make(entryOf(sampleCard()), loading);
    EXPECT_EQ(busy.operationLabel, QStringLiteral("Loading into memory…"));
    EXPECT_EQ(busy.loadFraction, 0.4);
    // Remove is still part of the content while the model loads. The assertion stops the test here
    // if it is missing, before the lines below read through it.
    ASSERT_TRUE(busy.remove);
    EXPECT_EQ(busy.remove->objectName, QStringLiteral("model-card-remove-tiny"));
    EXPECT_EQ(busy.remove->symbol, QStringLiteral("trash"));
    EXPECT_EQ(busy.remove->accessibleName, QStringLiteral("Remove Tiny Chat"));
    // Chat comes first and Load second. The object name of each names its action and the model id,
    // which keeps several cards in one window apart.
    EXPECT_EQ(busy.buttons[0].objectName, QStringLiteral("model-card-chat-tiny"));
    EXPECT_EQ(busy.buttons[1].objectName, QStringLiteral("model-card-load-tiny"));

    // The refusal: the first reason, or the general sentence.
    LocalModelCardInputs refused;
    // Nothing is installed and no job runs, so the unsupported class alone decides the row. Of the
    // two reasons just the first may appear.
    refused.report =
        fit(CompatibilityClass::unsupported, false, {"Needs 64 GB of memory.", "Second reason."});
    EXPECT_EQ(Content::make(entryOf(sampleCard()), refused).refusal,
              QStringLiteral("Needs 64 GB of memory."));
    // With no reasons left the card must still explain why there is no Download button, so it
    // falls back to a general sentence.
    refused.report.reasons.clear();
    EXPECT_EQ(Content::make(entryOf(sampleCard()), refused).refusal,
              QStringLiteral("Cannot run on this device."));

    // An offered update adds its label to whatever else the line says.
    local::ModelRegistry::Entry offered = entryOf(sampleCard());
    // The offer of an update comes with the registry entry and not with the inputs, so the entry
    // has to be changed here.
    offered.updateAvailable = true;
    LocalModelCardInputs installed;
    installed.installed = true;
    installed.report = fit(CompatibilityClass::compatible);
    const Content update = Content::make(offered, installed);
    ASSERT_TRUE(update.update);
    EXPECT_EQ(update.update->text, QStringLiteral("Update"));
    EXPECT_EQ(update.update->symbol, QStringLiteral("arrow.triangle.2.circlepath"));
}

TEST(LocalModelCardContent, theDownloadButtonAsksForALicenceReviewUnlessMirroredWithoutNote) {
    // A fitting model that is neither installed nor being downloaded offers exactly one button.
    // The lambda returns it together with the review flag, since the two must agree.
    const auto download = [](const local::LocalModelCard &card) {
        LocalModelCardInputs in;
        in.report = fit(local::CompatibilityClass::compatible);
        const Content content = Content::make(entryOf(card), in);
        EXPECT_EQ(content.buttons.size(), 1U);
        return std::pair(content.reviewsLicence, content.buttons.front());
    };
    local::LocalModelCard hubOnly = sampleCard();
    local::LocalModelCard mirrored = sampleCard();
    // The download may skip the review when the card is redistributable and has a base URL of its
    // own; both are set here.
    mirrored.redistributable = true;
    mirrored.baseURL = "https://mirror.test/tiny/";
    // Copied from the mirrored card, so the note is the one difference between the two, and it
    // alone brings the review back.
    local::LocalModelCard noted = mirrored;
    noted.notes = "Fast. Its licence forbids commercial use.";
    const struct {
        local::LocalModelCard card;
        bool review;
    } cases[] = {{hubOnly, true}, {mirrored, false}, {noted, true}};
    for (const auto &c : cases) {
        const auto [review, b] = download(c.card);
        EXPECT_EQ(review, c.review);
        EXPECT_EQ(b.text, QStringLiteral("Download 1.5 GB"));
        EXPECT_EQ(b.objectName, QStringLiteral("download-tiny"));
        // The symbol follows the review flag too: a user sees before pressing whether the button
        // opens the conditions or starts the download. The button text stays the same in both
        // cases.
        EXPECT_EQ(b.symbol, c.review ? QStringLiteral("doc.text.magnifyingglass")
                                     : QStringLiteral("arrow.down.circle"));
        EXPECT_EQ(b.hint,
                  c.review ? QStringLiteral("Shows the licence conditions first") : QString());
    }
}

// ---- the download progress view ----

TEST(DownloadProgressViewPhases, colourNoteAndBarByPhase) {
    const struct {
        Phase phase;
        bool danger;
        // The note about continuing in the background appears in the three phases in which work
        // goes on. The loop sets usesBackgroundSession for every case, so the phase is what hides
        // it in the others.
        bool note;
        // 250 of 1000 bytes is 0.25 in every phase, completed and cancelled included: the bar
        // follows the byte counts and is not forced to full or empty by the phase. The value is
        // exact in binary, so comparing for equality is sound.
        double fraction;
    } cases[] = {
        {Phase::preparing(), false, true, 0.25},
        {Phase::downloading(), false, true, 0.25},
        {Phase::verifying(), false, true, 0.25},
        {Phase::paused(), false, false, 0.25},
        {Phase::failed(local::DownloadError::hashMismatch("a.bin")), true, false, 0.25},
        {Phase::completed(), false, false, 0.25},
        {Phase::cancelled(), false, false, 0.25},
    };
    // One view goes through all phases, so setStatus() also has to undo what the previous phase
    // left. The completed case, for instance, follows the failed one and must lose the danger
    // colour again.
    DownloadProgressView view(status(Phase::preparing()));
    for (const auto &c : cases) {
        local::DownloadStatus s = status(c.phase, 250, 1000);
        s.usesBackgroundSession = true;
        view.setStatus(s);
        EXPECT_EQ(view.phaseText()->color(),
                  c.danger ? design::ZorvaColor::danger : design::ZorvaColor::textSecondary);
        EXPECT_EQ(view.backgroundNote()->isVisibleTo(&view), c.note);
        EXPECT_EQ(view.bar()->fraction(), c.fraction);
        // The visible text must equal what the static function gives for the same status, which
        // allows the checks further down to call phaseLabel() without a view.
        EXPECT_EQ(view.phaseText()->text(), DownloadProgressView::phaseLabel(s));
    }
    // The last case was cancelled, so the note is hidden at this point; its text is set regardless
    // of visibility.
    EXPECT_EQ(view.backgroundNote()->titleText()->text(),
              QStringLiteral("Continues in the background when Linux allows."));
    // Absurd speeds and times are left out rather than overflowing.
    local::DownloadStatus absurd = status(Phase::downloading(), 1, 2);
    // 1e300 is finite and positive, so a check for infinity or NaN alone would let it through, yet
    // it is far beyond any 64-bit integer, and converting it to one is undefined in C++. The label
    // must then be the bare phase, without speed or time.
    absurd.bytesPerSecond = 1e300;
    absurd.etaSeconds = 1e300;
    EXPECT_EQ(DownloadProgressView::phaseLabel(absurd), QStringLiteral("Downloading"));
}

TEST(DownloadProgressViewPhases, theLineIsARowWhenItFitsElseAColumn) {
    local::DownloadStatus s = status(Phase::downloading(), 10 << 20, 100 << 20);
    // Speed and remaining time lengthen the phase label. The end of this test relies on that when
    // it switches to a status without them.
    s.bytesPerSecond = 3 << 20;
    s.etaSeconds = 30;
    DownloadProgressView view(s);
    view.resize(600, 80);
    view.show();
    // The width of both texts plus the gap of 8 between them. It is measured with the fonts the
    // view really uses, so the limits below hold whatever font the machine provides.
    const double needed =
        QFontMetricsF(view.phaseText()->textFont()).horizontalAdvance(view.phaseText()->text()) +
        8 + QFontMetricsF(view.bytesLine()->textFont()).horizontalAdvance(view.bytesLine()->text());
    // The two middle cases lie close to the limit on either side. With a needed width of 300.4,
    // for example, 302 still gives a row and 298 gives a column. The small margins absorb rounding
    // between fractional text widths and whole pixels.
    const struct {
        int width;
        bool stacked;
    } cases[] = {{600, false},
                 {static_cast<int>(std::ceil(needed)) + 1, false},
                 {static_cast<int>(needed) - 2, true},
                 {120, true}};
    for (const auto &c : cases) {
        view.resize(c.width, 80);
        EXPECT_EQ(view.isStacked(), c.stacked) << c.width;
    }
    // A shorter phase fits again at the same width.
    view.resize(static_cast<int>(needed) - 2, 80);
    // The paused label has neither speed nor time, so the row fits where the longer one did not.
    // The width stays the same between the two, so setStatus() has to decide the arrangement again
    // by itself and not wait for a resize.
    view.setStatus(status(Phase::paused(), 10 << 20, 100 << 20));
    EXPECT_FALSE(view.isStacked());
}

// ---- the card on the application model ----

struct ServedCatalogue {
    // Holds the models folder and the catalogue file that options() names. Declared before the
    // server, so it is destroyed after it.
    local::testing::TempFolder folder;
    ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The order of the bases matters. ServedCatalogue comes first, so the folder and the server exist
// when options() is called to construct AppModelFixture, and they are destroyed after the
// application model that uses them.
class CardOnTheApp : public ServedCatalogue, public AppModelFixture {
protected:
    CardOnTheApp()
        : AppModelFixture(ModelSourcePolicy::mirrorThenHub, ServedCatalogue::options()) {}

    // Must stay the same folder that options() hands to the application model, or the files
    // installed by a test would not be found.
    [[nodiscard]] fs::path modelsRoot() const { return folder.path() / "Models"; }
    [[nodiscard]] LocalModels &local() const { return model->local(); }

    // Serves the model, ships its card and starts the on-device state.
    ServedModel start(bool installed = false) {
        // Everything the on-device state needs is put in place before it starts: the model on the
        // server, the installed files if asked for, then the catalogue file. await() returns when
        // the start has finished, so a test can use the state at once.
        ServedModel tiny = scriptedCard("tiny", folder.path());
        server.serve(tiny);
        if (installed) {
            installServed(modelsRoot(), tiny);
        }
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText({tiny.card}));
        await(local().start(model->library()));
        return tiny;
    }

    // The card as the catalogue lists it, or hosted on a mirror (here the Hub's own address),
    // which downloads without a licence review.
    LocalModelCardView &show(local::LocalModelCard card, bool mirrored = false) {
        // Both fields are needed to skip the licence review. The card is a copy, so the entry in
        // the catalogue and the caller's card stay as they were.
        if (mirrored) {
            card.redistributable = true;
            card.baseURL = server.url("/") + card.repo + "/resolve/" + card.revision + "/";
        }
        // The fixture owns the view, and a further call replaces it; a reference returned earlier
        // is then no longer valid. The callback counts how often the card asked to open its
        // details.
        view = std::make_unique<LocalModelCardView>(*model, entryOf(std::move(card)),
                                                    [this] { ++detailOpened; });
        view->resize(560, 400);
        view->show();
        return *view;
    }

    // Gives null for a button that is missing as well as for one that is hidden, so tests can both
    // wait for a button and check its absence. Visibility is judged relative to the card, whatever
    // the state of the window around it.
    [[nodiscard]] QAbstractButton *shown(Action action) const {
        QAbstractButton *b = view->button(action);
        return b != nullptr && b->isVisibleTo(view.get()) ? b : nullptr;
    }
    // A failed ASSERT leaves this function but not the test that called it, which is how Google
    // Test treats fatal failures in helpers. The press goes through the mouse, so a disabled or
    // hidden button is reported rather than triggered.
    void click(Action action) const {
        QAbstractButton *b = shown(action);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Keeps the event loop running while it waits, which the downloads, loads and removals need in
    // order to report back. It returns as soon as the condition holds; the 30 seconds are an upper
    // limit for failures.
    [[nodiscard]] static bool eventually(const std::function<bool()> &done) {
        return QTest::qWaitFor(done, 30'000);
    }
    // Waits, because a toast follows the end of an operation and not the click. Kind and text are
    // compared together in one look at the current toast.
    [[nodiscard]] bool toasted(design::Toast::Kind kind, const QString &text) const {
        return eventually([&] {
            return model->toast() && model->toast()->kind == kind && model->toast()->text == text;
        });
    }
    // No value means that no job is listed for the model, which a test for a dropped job needs to
    // tell from a job in its cancelled phase.
    [[nodiscard]] std::optional<Kind> phase() const {
        const auto found = local().statuses().find("tiny");
        return found == local().statuses().end() ? std::nullopt
                                                 : std::optional(found->second.phase.kind());
    }
    // Takes the whole way through the question: press Remove, check the wording, confirm. It
    // returns once the confirmation is clicked and does not wait for the files to go, so the
    // caller has to wait for the result.
    void confirmRemoval() const {
        click(Action::remove);
        // Checked first, because the next lines read through the message box.
        ASSERT_TRUE(view->confirmRemove());
        QMessageBox *box = view->confirmation();
        EXPECT_EQ(box->text(), QStringLiteral("Remove tiny?"));
        auto *confirm = box->findChild<QPushButton *>(QStringLiteral("model-card-remove-confirm"));
        ASSERT_NE(confirm, nullptr);
        confirm->click();
    }

    int detailOpened = 0;
    // Declared before the environment below, whose initialiser reads this path.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
    // First to go, before the application model.
    std::unique_ptr<LocalModelCardView> view;
};

TEST_F(CardOnTheApp, aCatalogueCardOpensItsLicenceInsteadOfDownloading) {
    const ServedModel tiny = start();
    LocalModelCardView &card = show(tiny.card);
    EXPECT_EQ(card.findChild<QAbstractButton *>(QStringLiteral("model-card-tiny")), card.header());
    EXPECT_EQ(shown(Action::download)->objectName(), QStringLiteral("download-tiny"));
    // The hint of the content must reach the widget, where a screen reader finds it.
    EXPECT_EQ(shown(Action::download)->accessibleDescription(),
              QStringLiteral("Shows the licence conditions first"));
    click(Action::download);
    EXPECT_EQ(detailOpened, 1);
    // The header is a second way to the details, so the counter rises once more.
    QTest::mouseClick(card.header(), Qt::LeftButton);
    EXPECT_EQ(detailOpened, 2);
    // Pressing Download led to the details alone; a started job would be listed here.
    EXPECT_TRUE(local().statuses().empty());

    // The favourite star toggles in place.
    click(Action::favourite);
    // Favourites are kept by model id. The checks that follow use the same card without showing it
    // again, so the change in the application model has to reach a card that is already visible.
    EXPECT_TRUE(local().favorites().contains("tiny"));
    EXPECT_EQ(card.favouriteButton()->symbol(), QStringLiteral("star.fill"));
    EXPECT_EQ(card.favouriteButton()->accessibleName(),
              QStringLiteral("Remove tiny from favourites"));
    EXPECT_EQ(card.favouriteButton()->objectName(), QStringLiteral("favorite-tiny"));
}

TEST_F(CardOnTheApp, downloadsToInstalledThenLoadsAndUnloads) {
    const ServedModel tiny = start();
    LocalModelCardView &card = show(tiny.card, true);
    // Remembered before the download starts, to check afterwards that the card kept the same
    // progress widget through all phases and merely hid it.
    QWidget *const progress = card.progress();
    click(Action::download);
    // Waits for what the card shows and not for the state of the model, so the widget checks below
    // do not run ahead of the card's own update.
    ASSERT_TRUE(eventually([&] { return card.shownContent().actionRow == Row::installed; }));
    EXPECT_TRUE(isInstalled(local(), "tiny"));
    EXPECT_EQ(card.progress(), progress);
    EXPECT_FALSE(card.progress()->isVisibleTo(&card));
    EXPECT_TRUE(shown(Action::chat));
    ASSERT_TRUE(card.shownContent().presence);
    EXPECT_EQ(card.shownContent().presence->text, QStringLiteral("Downloaded"));
    // The content says what should be shown; this looks at the label itself, which proves that the
    // new content was also applied to the widgets.
    EXPECT_EQ(
        card.findChild<TightLabel *>(QStringLiteral("model-card-presence"))->titleText()->text(),
        QStringLiteral("Downloaded"));
    EXPECT_TRUE(shown(Action::remove));
    EXPECT_FALSE(shown(Action::download));

    click(Action::load);
    // The finished job stays in the statuses: "truetruecompletedidle".
    const auto state = [&](const char *start) {
        // The beginning of the key gives installed and loaded, and the ending "idle" says that the
        // load or unload is over. Comparing the whole key with "truetrueidle" would fail, since
        // the phase of the finished download stands between them.
        return eventually([&] {
            const QString &key = card.shownContent().stateKey;
            return key.startsWith(QLatin1String(start)) && key.endsWith(QStringLiteral("idle"));
        });
    };
    ASSERT_TRUE(state("truetrue")) << card.shownContent().stateKey.toStdString();
    EXPECT_EQ(card.shownContent().presence->text, QStringLiteral("In memory"));
    EXPECT_TRUE(shown(Action::unload));
    EXPECT_FALSE(shown(Action::load));
    click(Action::unload);
    ASSERT_TRUE(state("truefalse"));
    EXPECT_TRUE(shown(Action::load));
}

// Load pressed from the keyboard turns off while the model loads and gives way to Unload: the
// focus waits with the card and lands on Unload, never on Remove next in line; and back.
TEST_F(CardOnTheApp, theKeyboardFocusOfLoadGoesToUnloadAndNeverToRemove) {
    const ServedModel tiny = start(true);
    LocalModelCardView &card = show(tiny.card);
    // Keyboard focus and its change signal need an active window, so the test waits for that
    // before it presses anything.
    card.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    QAbstractButton *remove = view->button(Action::remove);
    // The second round starts where the first ended: Load gives way to Unload, then Unload to
    // Load.
    for (const auto &[press, next] :
         {std::pair{Action::load, Action::unload}, std::pair{Action::unload, Action::load}}) {
        // In the second round the button may have just appeared, so it has to be visible and
        // enabled before it gets the focus. The variable is copied into the lambda under its own
        // name because capturing a structured binding directly is not allowed before C++20.
        ASSERT_TRUE(eventually(
            [&, press = press] { return shown(press) != nullptr && shown(press)->isEnabled(); }));
        QAbstractButton *pressed = shown(press);
        // The reason stands for keyboard use. The focus ring is expected at the end of the round,
        // so the focus has to arrive as it would from the Tab key.
        pressed->setFocus(Qt::TabFocusReason);
        // Every widget the focus passes on its way, the ones Qt moves it to included.
        bool onRemove = false;
        // Looking at the focus at the end would miss a short stop on Remove, where another press
        // of Space would ask to delete the model. The listener therefore sees every change on the
        // way.
        const QMetaObject::Connection passes = QObject::connect(
            qApp, &QApplication::focusChanged, view.get(),
            [&](QWidget *, QWidget *now) { onRemove = onRemove || now == remove; });
        QTest::keyClick(pressed, Qt::Key_Space);
        ASSERT_TRUE(eventually(
            [&, next = next] { return shown(next) != nullptr && shown(next)->hasFocus(); }));
        // The listener refers to onRemove, which belongs to this round, so it has to be
        // disconnected before the round ends.
        QObject::disconnect(passes);
        EXPECT_FALSE(onRemove);
        EXPECT_TRUE(design::FocusRing::shows(*shown(next)));
    }
}

TEST_F(CardOnTheApp, pausesResumesAndASecondPressMeetsTheRefusal) {
    const ServedModel tiny = start();
    // Must be set before the click, so that the transfer stops halfway and the job stays in its
    // downloading phase long enough to be paused.
    server.holdNext("model.safetensors");
    show(tiny.card, true);
    // Pressed twice before the first start is seen: the coordinator refuses the second.
    QAbstractButton *download = shown(Action::download);
    ASSERT_NE(download, nullptr);
    // Both presses use the button found once and no event loop runs between them. The helper
    // click() would look the button up again for the second press.
    QTest::mouseClick(download, Qt::LeftButton);
    QTest::mouseClick(download, Qt::LeftButton);
    EXPECT_TRUE(toasted(design::Toast::Kind::error,
                        QStringLiteral("\u201Ctiny\u201D is already being downloaded.")));
    // Half of the file has been sent, so the pause meets a transfer that is really under way and
    // there is something to resume.
    ASSERT_TRUE(server.halfSent.wait());
    ASSERT_TRUE(eventually([&] { return shown(Action::pause) != nullptr; }));
    EXPECT_TRUE(view->progress()->isVisibleTo(view.get()));
    click(Action::pause);
    ASSERT_TRUE(eventually([&] { return shown(Action::resume) != nullptr; }));
    EXPECT_EQ(shown(Action::resume)->text(), QStringLiteral("Resume"));
    EXPECT_EQ(view->progress()->phaseText()->text(), QStringLiteral("Paused"));
    EXPECT_TRUE(shown(Action::cancel));
    // The test goes on to the installed row, so a paused job must be able to finish and not merely
    // change its label back.
    click(Action::resume);
    ASSERT_TRUE(eventually([&] { return view->shownContent().actionRow == Row::installed; }));
}

TEST_F(CardOnTheApp, cancelDropsTheJobAndOffersTheDownloadAgain) {
    const ServedModel tiny = start();
    server.holdNext("model.safetensors");
    show(tiny.card, true);
    click(Action::download);
    ASSERT_TRUE(server.halfSent.wait());
    ASSERT_TRUE(eventually([&] { return shown(Action::cancel) != nullptr; }));
    click(Action::cancel);
    ASSERT_TRUE(eventually([&] { return shown(Action::download) != nullptr; }));
    // Waited for separately, because the Download button alone does not prove that the job is
    // gone: the state table shows that row for a completed job that is still listed, too.
    EXPECT_TRUE(eventually([&] { return !phase(); })) << static_cast<int>(*phase());
    EXPECT_FALSE(view->progress()->isVisibleTo(view.get()));
    EXPECT_FALSE(isInstalled(local(), "tiny"));
}

TEST_F(CardOnTheApp, removalAsksFirstAndToastsTheBytesFreedEvenAfterTheCardWent) {
    const ServedModel tiny = start(true);
    show(tiny.card);
    ASSERT_EQ(view->shownContent().actionRow, Row::installed);
    click(Action::remove);
    ASSERT_TRUE(view->confirmRemove());
    // The first answer is to cancel. The question must close and the model stay, before the same
    // card is asked again and confirmed.
    view->confirmation()
        ->findChild<QPushButton *>(QStringLiteral("model-card-remove-cancel"))
        ->click();
    ASSERT_TRUE(eventually([&] { return !view->confirmRemove(); }));
    EXPECT_TRUE(isInstalled(local(), "tiny"));

    confirmRemoval();
    ASSERT_TRUE(eventually([&] { return shown(Action::download) != nullptr; }));
    // Checks the disk itself, since the card could offer Download while the folder still exists.
    EXPECT_FALSE(fs::exists(modelsRoot() / "tiny"));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    // The number of bytes freed is not pinned down, so the test compares the words around it.
    EXPECT_TRUE(model->toast()->text.startsWith(QStringLiteral("Removed. ")));
    EXPECT_TRUE(model->toast()->text.endsWith(QStringLiteral(" freed.")));

    // Installed again, then removed with the card gone before the removal ends.
    installServed(modelsRoot(), tiny);
    // The files were put on the disk without the application model taking part, so it has to look
    // at the folder again before a card can show the model as installed.
    await(local().refreshInstalled());
    show(tiny.card);
    // The toast of the first removal is also a success. Without clearing it the wait below would
    // end at once and prove nothing.
    model->setToast(std::nullopt);
    confirmRemoval();
    // The card goes right after the confirmation, while the removal may still be running. The
    // toast must therefore come from something that outlives the card, and nothing may reach back
    // into the destroyed view.
    view.reset();
    EXPECT_TRUE(eventually(
        [&] { return model->toast() && model->toast()->kind == design::Toast::Kind::success; }));
    EXPECT_FALSE(isInstalled(local(), "tiny"));
}

TEST_F(CardOnTheApp, aRemovalThatCannotDeleteTheFilesSaysSo) {
    const ServedModel tiny = start(true);
    show(tiny.card);
    {
        // Held for this block alone, so the folder can be deleted again when the test cleans up.
        const Undeletable held(modelsRoot() / "tiny");
        // Whether a folder can be protected depends on the file system and the user running the
        // test, so the case is skipped where it cannot be set up.
        if (!held.held()) {
            GTEST_SKIP() << "this file system cannot hold a folder against deletion";
        }
        confirmRemoval();
        EXPECT_TRUE(toasted(design::Toast::Kind::error,
                            QStringLiteral("The files of \u201Ctiny\u201D could not be deleted.")));
    }
    // A failed removal must leave the model listed, with its actions still on the card, so the
    // user can try again.
    EXPECT_TRUE(isInstalled(local(), "tiny"));
    EXPECT_EQ(view->shownContent().actionRow, Row::installed);
}

TEST_F(CardOnTheApp, chatOpensAConversationOrSaysItCouldNot) {
    const ServedModel tiny = start(true);
    show(tiny.card);
    click(Action::chat);
    ASSERT_TRUE(eventually([&] { return model->activeChat() != nullptr; }));
    EXPECT_EQ(model->tab(), AppTab::chat);
    // The conversation is bound to this model, not to whichever model was used last.
    EXPECT_EQ(model->activeChat()->conversation().model,
              core::ModelRef(core::ProviderKind::mlx, "tiny"));
    ASSERT_EQ(model->conversations().size(), 1U);

    // Neither a new conversation nor taking up the unused one can be written.
    store->write([](persistence::Database &db) {
        // Temporary triggers belong to the database connection and are not written to the file.
        // RAISE(ABORT) makes the statement fail as a real write error would, and the two triggers
        // cover both ways in which Chat could obtain a conversation.
        db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON conversation "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        db.execute("CREATE TEMP TRIGGER refuseTaking BEFORE UPDATE ON conversation "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    click(Action::chat);
    EXPECT_TRUE(
        toasted(design::Toast::Kind::error,
                QStringLiteral("A conversation with \u201Ctiny\u201D could not be started.")));
    // The refused attempt must not leave a half-made conversation in the list.
    EXPECT_EQ(model->conversations().size(), 1U);
}

TEST_F(CardOnTheApp, aBenchmarkOnThisComputerFillsTheSpeed) {
    const ServedModel tiny = start(true);
    LocalModelCardView &card = show(tiny.card);
    auto *speed = card.findChild<design::ZorvaText *>(QStringLiteral("model-card-speed"));
    ASSERT_NE(speed, nullptr);
    // The label exists from the start and is hidden while there is no measurement, so the same
    // widget can be checked again later.
    EXPECT_FALSE(speed->isVisibleTo(&card));
    persistence::BenchmarkRecord run;
    run.id = "run-1";
    run.model = core::ModelRef(core::ProviderKind::mlx, "tiny");
    // Stored under the identifier of this computer, which is what makes the run count as measured
    // here.
    run.deviceModel = local().device().modelIdentifier;
    run.osVersion = "6.1";
    run.tokensPerSecond = 142.6;
    run.thermalState = "nominal";
    run.createdAt = core::now();
    persistence::saveBenchmark(*store, run);
    // The record was written straight to the store, so the application model has to read the
    // measurements again before the card can change.
    await(local().refreshMeasurements());
    // A machine without an identifier cannot be matched with the record, so the speed is then
    // credited to the verification computer. In both cases 142.6 is above 100 and rounds to 143.
    if (local().device().modelIdentifier.empty()) {
        EXPECT_EQ(card.shownContent().speed,
                  QStringLiteral("143 tok/s on the verification computer"));
    } else {
        EXPECT_EQ(card.shownContent().speed, QStringLiteral("143 tok/s on this computer"));
    }
    EXPECT_TRUE(speed->isVisibleTo(&card));
    EXPECT_EQ(speed->text(), *card.shownContent().speed);
}

// ---- reference images ----

QString shotName(const QString &scene, bool dark) {
    // The name of the reference image: "card-idle" in the dark scheme becomes "card-idle-dark".
    return scene + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
}

class CardShots : public AppModelFixture {
protected:
    CardShots() {
        ::zorva::testing::pinScreenshotEnvironment();
        // Numbers and sizes are drawn with the separators of the locale, so the images would
        // differ between machines without a fixed one.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    static void settle() {
        // Handling one layout event can post the next, for example when a wrapped label changes
        // the height of its parent, so the queue is worked through several times.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }

    void check(QWidget &widget, bool dark, const QString &scene, int width) {
        // Must live until the image has been taken, since the scheme applies while this object
        // exists.
        const testing::ApplicationScheme shownScheme(
            dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
        widget.setAutoFillBackground(true);
        // The width is fixed first and the height of 100 is provisional. Wrapped texts decide the
        // real height, which can be asked for once the layout has settled at this width; the
        // second resize then needs a round of events of its own before the image is taken.
        widget.resize(width, 100);
        widget.show();
        settle();
        const int height =
            widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
        widget.resize(width, height);
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(widget, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
};

// One card per line of the state table, its state set directly on the on-device state.
TEST_F(CardShots, TheCardInEachState) {
    // The variable has the name of the namespace. Types written with local:: below still refer to
    // the namespace, because a name before :: is looked up without regard to variables.
    LocalModels &local = model->local();
    local::LocalModelCard card = sampleCard();
    card.capabilities = {core::Capability::text, core::Capability::tools};
    local::ModelMeasurement measured;
    measured.modelID = card.id;
    measured.tokensPerSecond = 48.25;
    measured.platform = "iOS";
    measured.deviceModelIdentifier = "iPhone15,2";
    // Set once for all scenes, so the speed line appears in every state of this card.
    LocalStateProbe::setMeasurements(local, {measured});
    local::CompatibilityReport report = fit(local::CompatibilityClass::excellentFit);
    report.basis = local::CompatibilityBasis::estimated;
    LocalStateProbe::setReports(local, {{card.id, report}});
    const auto downloading = [&] {
        // 600 MiB of about 1536 MiB, so the bar stands at roughly 39 percent.
        local::DownloadStatus s = status(Phase::downloading(), 600 << 20, card.totalBytes);
        s.bytesPerSecond = 12 << 20;
        s.etaSeconds = 75;
        return s;
    }();
    const auto failed =
        status(Phase::failed(local::DownloadError::hashMismatch("model.safetensors")), 900 << 20,
               card.totalBytes);
    const auto paused = status(Phase::paused(), 300 << 20, card.totalBytes);
    local::EngineSnapshot inMemory;
    local::LoadedModelInfo info;
    info.modelID = card.id;
    inMemory.loaded = {info};
    // The path does not exist. The card draws from the state alone, so no files are needed behind
    // it.
    const local::InstalledModel installed{card, "/nowhere/tiny", card.totalBytes, std::nullopt,
                                          true};
    const struct {
        const char *scene;
        bool installed;
        bool loaded;
        std::optional<local::DownloadStatus> status;
        std::optional<LocalModelOperation> operation;
    } states[] = {
        {"card-idle", false, false, std::nullopt, std::nullopt},
        {"card-downloading", false, false, downloading, std::nullopt},
        {"card-paused", false, false, paused, std::nullopt},
        {"card-failed", false, false, failed, std::nullopt},
        {"card-installed", true, false, std::nullopt, std::nullopt},
        {"card-loaded", true, true, std::nullopt, std::nullopt},
        {"card-update-downloading", true, false, downloading, std::nullopt},
        {"card-update-paused", true, true, paused, std::nullopt},
        {"card-operation", true, false, std::nullopt, LocalModelOperation::loading},
    };
    // All scenes share one application model, so each round sets the installation, the loaded
    // model, the jobs and the operation anew, also when the scene has none. Anything left out
    // would carry over from the scene before.
    for (const auto &s : states) {
        SCOPED_TRACE(s.scene);
        LocalStateProbe::setInstalled(local, s.installed ? std::vector{installed}
                                                         : std::vector<local::InstalledModel>{});
        LocalStateProbe::setSnapshot(local, s.loaded ? std::optional(inMemory) : std::nullopt);
        // An empty map is handed over when the scene has no job, which clears the job of the
        // previous one.
        LocalModels::Statuses statuses;
        if (s.status) {
            statuses[card.id] = *s.status;
        }
        LocalStateProbe::setStatuses(local, statuses);
        if (s.operation) {
            LocalStateProbe::putOperation(local, card.id, *s.operation);
        } else {
            LocalStateProbe::removeOperation(local, card.id);
        }
        for (const bool dark : {false, true}) {
            // A fresh view for each scheme, built after the state is complete. The callback may be
            // empty because nothing is clicked here.
            LocalModelCardView view(*model, entryOf(card), {});
            check(view, dark, QString::fromLatin1(s.scene), 560);
        }
    }
    // A card this computer cannot run, imported and experimental.
    local::LocalModelCard odd = card;
    // With an id of its own the card does not pick up the measurement, job or loading operation
    // that the scenes above left under "tiny".
    odd.id = "odd";
    odd.displayName = "An imported model with a rather long name that has to wrap";
    odd.status = local::ModelStatus::experimental;
    odd.statusNote = "Converted by the community; quality is not checked.";
    // Marks the model as imported, which brings the badge for added models and allows the status
    // note.
    LocalStateProbe::setImported(local, {odd});
    LocalStateProbe::setReports(
        local, {{odd.id, fit(local::CompatibilityClass::unsupported, false,
                             {"Needs about 24 GB of memory; this computer has 8 GB."})}});
    for (const bool dark : {false, true}) {
        LocalModelCardView view(*model, entryOf(odd), {});
        check(view, dark, QStringLiteral("card-refused"), 560);
    }
}

TEST_F(CardShots, TheProgressPhasesWideAndNarrow) {
    // The shift is done in 64 bits, because 3 * 2^30 does not fit into a 32-bit int. The smaller
    // shifts below stay within its range.
    const std::int64_t total = std::int64_t{3} << 30;
    // The fullest line of all: speed, remaining time, fallback and background note together, at a
    // third of the total.
    local::DownloadStatus fallback = status(Phase::downloading(), 1 << 30, total);
    fallback.usedFallback = true;
    fallback.bytesPerSecond = 24 << 20;
    fallback.etaSeconds = 3725;
    fallback.usesBackgroundSession = true;
    const local::DownloadStatus phases[] = {
        status(Phase::preparing(), 0, total),
        fallback,
        status(Phase::verifying(), total, total),
        status(Phase::paused(), 512 << 20, total),
        status(Phase::failed(local::DownloadError::hashMismatch("model.safetensors")), 2 << 20,
               total),
        status(Phase::completed(), total, total),
        status(Phase::cancelled(), 64 << 20, total),
    };
    // After the margins of 16 on both sides the views get 488 and 148 pixels, so the images show
    // the progress line with ample room and with very little.
    for (const auto &[scene, width] : {std::pair{"progress-wide", 520}, {"progress-narrow", 180}}) {
        for (const bool dark : {false, true}) {
            QWidget column;
            auto *layout = new QVBoxLayout(&column);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(16);
            for (const auto &s : phases) {
                // The column owns the views, so they go with it at the end of each round. All
                // phases share one image, which also shows how their heights differ.
                layout->addWidget(new DownloadProgressView(s, &column));
            }
            check(column, dark, QString::fromLatin1(scene), width);
        }
    }
}

} // namespace localModelCardTests
} // namespace
} // namespace zorva::ui::testing
