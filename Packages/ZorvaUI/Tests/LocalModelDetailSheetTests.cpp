// The on-device model sheet: its content as values, then end to end on a real application model
// whose on-device state downloads tiny scripted models from 127.0.0.1 into a private folder and
// runs them, and reference PNGs of its main states in both schemes.

#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "UndeletableFolder.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailLifecycle.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace zorva::ui::testing {
namespace {
namespace localModelDetailSheetTests {

using local::DownloadStatus;
using local::ModelSourcePolicy;
using Kind = design::NoticeCard::Kind;
using Phase = DownloadStatus::Phase;
using Tone = design::ZorvaBadge::Tone;

// Expected sizes go through the same formatter as the product code, so a test that compares with
// bytes() checks which number is shown, not how it is rounded. The rounding itself is pinned by
// literals, such as "3.0 GB" for 3 << 30 bytes in the confirmation test.
QString bytes(std::int64_t count) {
    return QString::fromStdString(local::MemoryGovernor::format(count));
}

// Keeps the order of the badges, so comparing the result with a list also checks that the status
// badge stands before "Added by you".
std::vector<QString> badgeTexts(const DetailHeaderContent &content) {
    std::vector<QString> out;
    for (const auto &badge : content.badges) {
        out.push_back(badge.text);
    }
    return out;
}

// ---- content, without widgets ----

TEST(DetailContent, HeaderBadgesAndStatusNotice) {
    struct Case {
        const char *name;
        // Each edit is applied to a fresh valid card, so a row lists just what differs from a
        // verified catalogue model and no row can affect the next.
        std::function<void(local::LocalModelCard &)> edit;
        bool imported;
        std::vector<QString> badges;
        std::optional<Kind> notice;
        QString noticeTitle;
    };
    // The rows pin two separate rules. A status other than verified gives a badge with or without
    // a note, while the notice also needs a note with text in it. Its kind then follows the
    // status: warning for experimental, error for unsupported.
    const std::vector<Case> cases{
        {"verified, no capability, catalogue", [](auto &) {}, false, {}, std::nullopt, {}},
        {"experimental without a note",
         [](auto &c) { c.status = local::ModelStatus::experimental; },
         false,
         {QStringLiteral("Experimental")},
         std::nullopt,
         {}},
        {"experimental with an empty note",
         [](auto &c) {
             c.status = local::ModelStatus::experimental;
             c.statusNote = "";
         },
         false,
         {QStringLiteral("Experimental")},
         std::nullopt,
         {}},
        {"experimental with a note",
         [](auto &c) {
             c.status = local::ModelStatus::experimental;
             c.statusNote = "Runs, slowly.";
         },
         false,
         {QStringLiteral("Experimental")},
         Kind::warning,
         QStringLiteral("Experimental model")},
        {"unsupported with a note, imported",
         [](auto &c) {
             c.status = local::ModelStatus::unsupported;
             c.statusNote = "Needs a newer runtime.";
         },
         true,
         {QStringLiteral("Unsupported"), QStringLiteral("Added by you")},
         Kind::error,
         QStringLiteral("Unsupported")},
        {"verified with tools",
         [](auto &c) { c.capabilities.push_back(core::Capability::tools); },
         false,
         {QStringLiteral("Tools")},
         std::nullopt,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        local::LocalModelCard card = local::testing::validCard("m");
        c.edit(card);
        const DetailHeaderContent content = headerContent(card, c.imported);
        EXPECT_EQ(badgeTexts(content), c.badges);
        // This has to be an ASSERT, because the checks below dereference the optional, which is
        // undefined when it is empty. The price is that a mismatch ends the whole test and the
        // later rows do not run.
        ASSERT_EQ(content.statusNotice.has_value(), c.notice.has_value());
        if (c.notice) {
            EXPECT_EQ(content.statusNotice->kind, *c.notice);
            EXPECT_EQ(content.statusNotice->title, c.noticeTitle);
            // Dereferencing statusNote relies on the table: a row that expects a notice must also
            // set a note in its edit.
            EXPECT_EQ(content.statusNotice->message, QString::fromStdString(*card.statusNote));
        }
    }
    local::LocalModelCard unsupported = local::testing::validCard("m");
    unsupported.status = local::ModelStatus::unsupported;
    // front() is the status badge here, because this card has no capability and a verified card
    // without one has no badges at all, as the first row above shows.
    EXPECT_EQ(headerContent(unsupported, false).badges.front().tone, Tone::danger);
    local::LocalModelCard tools = local::testing::validCard("m");
    tools.capabilities.push_back(core::Capability::tools);
    EXPECT_EQ(headerContent(tools, false).badges.front().name, QStringLiteral("tools"));
}

TEST(DetailContent, FrameRowsAndTitles) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    // An unknown model has neither an entry nor a report, so both pointers are null and
    // detailLayout() must not read them. With no card to give a name, the title falls back to
    // "Model" and the message quotes the id that was asked for.
    const DetailLayout missing = detailLayout("gone", nullptr, nullptr, false);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.title, QStringLiteral("Model"));
    EXPECT_EQ(missing.notFoundMessage,
              QStringLiteral("\u201Cgone\u201D is not in the catalogue and is not installed."));

    struct Case {
        const char *name;
        bool installed;
        bool imported;
        std::optional<std::string> notes;
        local::CompatibilityBasis basis;
        bool maintenance;
        bool forget;
        std::optional<QString> note;
        QString compatibility;
    };
    using B = local::CompatibilityBasis;
    // Maintenance follows the installed flag alone. Forgetting needs an imported model that is not
    // installed, so an installed import has to be removed first and the two cards do not appear
    // together. The note made of two spaces shows that text is passed on untrimmed.
    const std::vector<Case> cases{
        {"installed import", true, true, std::nullopt, B::estimated, true, false, std::nullopt,
         QStringLiteral("Estimate")},
        {"import not installed", false, true, "", B::measuredOnThisDevice, false, true,
         std::nullopt, QStringLiteral("Measured on this device")},
        {"catalogue, not installed", false, false, "  ", B::measuredElsewhere, false, false,
         QStringLiteral("  "), QStringLiteral("Measured on another machine")},
        {"installed catalogue model with a note", true, false, "Small.", B::estimated, true, false,
         QStringLiteral("Small."), QStringLiteral("Estimate")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The third value is the installed flag, the one part of the entry that changes from row
        // to row besides the note. The imported flag is not part of the entry and goes to
        // detailLayout() as its own argument.
        local::ModelRegistry::Entry entry{card, std::nullopt, c.installed, std::nullopt, false};
        entry.card.notes = c.notes;
        local::CompatibilityReport report;
        report.basis = c.basis;
        const DetailLayout layout = detailLayout("tiny", &entry, &report, c.imported);
        EXPECT_TRUE(layout.found);
        EXPECT_EQ(layout.title, QStringLiteral("tiny"));
        EXPECT_EQ(layout.showsMaintenance, c.maintenance);
        EXPECT_EQ(layout.showsForget, c.forget);
        EXPECT_EQ(layout.note, c.note);
        EXPECT_EQ(layout.compatibilityDetail, c.compatibility);
        // The expected label is built from a pointer and a length, so the comparison does not
        // depend on the text ending in a null character.
        EXPECT_EQ(layout.validationDetail,
                  QString::fromUtf8(card.verificationLabel().data(),
                                    static_cast<qsizetype>(card.verificationLabel().size())));
    }
}

TEST(DetailContent, ConfirmationsAndRemovalTexts) {
    local::LocalModelCard card = local::testing::validCard("tiny");
    card.displayName = "Tiny Chat";
    // The LL matters: 3 << 30 does not fit in a 32-bit int. The value is 3,221,225,472 bytes,
    // which must read "3.0 GB", so sizes are counted in powers of 1024.
    card.totalBytes = 3LL << 30;
    const DetailConfirmation remove = removeConfirmation(card);
    EXPECT_EQ(remove.title, QStringLiteral("Remove Tiny Chat?"));
    EXPECT_EQ(remove.confirm, QStringLiteral("Remove and free 3.0 GB"));
    EXPECT_EQ(remove.message, QStringLiteral("The weights, partial files and caches of this model "
                                             "are deleted from this computer. Chats that used it "
                                             "are kept."));
    const DetailConfirmation forget = forgetConfirmation(card);
    EXPECT_EQ(forget.title, QStringLiteral("Forget Tiny Chat?"));
    EXPECT_EQ(forget.confirm, QStringLiteral("Forget this model"));
    // 4,509,715,660 divided by 1,073,741,824 is just under 4.2, which one decimal shows as "4.2
    // GB". Zero bytes still gives a full sentence, in KB.
    EXPECT_EQ(removedText(4'509'715'660), QStringLiteral("Removed. 4.2 GB freed."));
    EXPECT_EQ(removedText(0), QStringLiteral("Removed. 0 KB freed."));
}

// The id matches the card named "tiny" used by the callers, and the total is set so that the
// status describes a job of known size. The phase is what each row varies.
DownloadStatus status(Phase phase) {
    DownloadStatus out;
    out.id = "tiny";
    out.phase = std::move(phase);
    out.bytesTotal = 100;
    return out;
}

// A report that stands in nobody's way: supported and loadable at once. Tests that use it see what
// the model's state does to the block, with no memory or support message mixed in.
local::CompatibilityReport fitting() {
    local::CompatibilityReport report;
    report.compatibility = local::CompatibilityClass::compatible;
    report.canLoadNow = true;
    report.headline = "Fits.";
    return report;
}

TEST(DetailContent, TheLifecycleBlockFollowsTheModelsState) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    // The rows below point at these two entries instead of copying them, so both must outlive the
    // table. They differ in the installed flag alone.
    const local::ModelRegistry::Entry absent{card, std::nullopt, false, std::nullopt, false};
    const local::ModelRegistry::Entry installed{card, std::nullopt, true, std::nullopt, false};
    using B = LifecycleButton;
    struct Case {
        const char *name;
        const local::ModelRegistry::Entry *entry;
        LifecycleState state;
        std::optional<DownloadAction> download;
        bool offer;
        std::vector<B> buttons; // installed controls when not empty
    };
    LifecycleState loadedAlone;
    loadedAlone.loaded = true;
    // Copied from loadedAlone and then given a neighbour, so the two states differ just in what
    // else is in memory. That difference decides whether "make active" is offered for a loaded
    // model.
    LifecycleState loadedBeside = loadedAlone;
    loadedBeside.others = {"Other"};
    // Completed and cancelled jobs count as no job, so the offer comes back. A running, paused or
    // failed job replaces the offer with one action: pause, resume or retry. Load and unload
    // exclude each other, and "make active" drops out when this model is already the only one in
    // memory. An installed model that downloads again shows both blocks.
    const std::vector<Case> cases{
        {"no job", &absent, {}, std::nullopt, true, {}},
        {"completed job", &absent, {.status = status(Phase::completed())}, std::nullopt, true, {}},
        {"cancelled job", &absent, {.status = status(Phase::cancelled())}, std::nullopt, true, {}},
        {"downloading",
         &absent,
         {.status = status(Phase::downloading())},
         DownloadAction::pause,
         false,
         {}},
        {"verifying",
         &absent,
         {.status = status(Phase::verifying())},
         DownloadAction::pause,
         false,
         {}},
        {"paused", &absent, {.status = status(Phase::paused())}, DownloadAction::resume, false, {}},
        {"failed",
         &absent,
         {.status = status(Phase::failed(local::DownloadError::unknownDownload("tiny")))},
         DownloadAction::retry,
         false,
         {}},
        {"installed, not loaded", &installed, {}, std::nullopt, false, {B::makeActive, B::load}},
        {"loaded alone", &installed, loadedAlone, std::nullopt, false, {B::unload}},
        {"loaded beside another",
         &installed,
         loadedBeside,
         std::nullopt,
         false,
         {B::makeActive, B::unload}},
        {"installed and downloading again",
         &installed,
         {.status = status(Phase::downloading())},
         DownloadAction::pause,
         false,
         {B::makeActive, B::load}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LifecycleContent content = lifecycleContent(*c.entry, fitting(), c.state, {});
        EXPECT_EQ(content.downloadAction, c.download);
        EXPECT_EQ(content.download.has_value(), c.download.has_value());
        EXPECT_EQ(content.offer.has_value(), c.offer);
        EXPECT_FALSE(content.unsupported);
        // An empty button list in a row stands for "no installed block", so the presence of the
        // block is derived from it. A new row for an installed model must therefore list at least
        // one button.
        ASSERT_EQ(content.installed.has_value(), !c.buttons.empty());
        if (content.installed) {
            EXPECT_EQ(content.installed->buttons, c.buttons);
            EXPECT_TRUE(content.installed->buttonsEnabled);
            EXPECT_FALSE(content.installed->operationLabel);
            EXPECT_EQ(content.installed->stateTitle,
                      c.state.loaded ? QStringLiteral("In memory")
                                     : QStringLiteral("Downloaded, not in memory"));
        }
    }
    EXPECT_EQ(title(DownloadAction::retry), QStringLiteral("Retry"));
    // These object names are what the tests further down click, for example "detail-resume" and
    // "detail-retry", so renaming an action's widget breaks them too.
    EXPECT_EQ(objectName(DownloadAction::resume), QStringLiteral("detail-resume"));
}

TEST(DetailContent, OperationsFailuresAndTheContextNotice) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    const local::ModelRegistry::Entry installed{card, std::nullopt, true, std::nullopt, false};
    LifecycleState state;
    // An operation on this model locks the buttons and puts a label in their block. The fraction
    // is separate: it stays empty until a value is known, then 0.25 passes through unchanged. 0.25
    // is exact in binary, so comparing with equality holds.
    state.operation = LocalModelOperation::loading;
    auto content = lifecycleContent(installed, fitting(), state, {});
    EXPECT_FALSE(content.installed->buttonsEnabled);
    EXPECT_EQ(content.installed->operationLabel, QStringLiteral("Loading into memory\u2026"));
    EXPECT_FALSE(content.installed->loadFraction);
    state.loadFraction = 0.25;
    EXPECT_EQ(lifecycleContent(installed, fitting(), state, {}).installed->loadFraction, 0.25);
    // A fraction without an operation of this model shows nothing.
    state.operation.reset();
    EXPECT_FALSE(lifecycleContent(installed, fitting(), state, {}).installed->loadFraction);

    // The two failures differ in whether the user can act. A running answer names the talking
    // model and offers to stop it, while any other failure shows its own text under "Not done" and
    // has no button.
    const auto refused = lifecycleContent(installed, fitting(), {},
                                          LocalLifecycleFailure::generationRunning("Talker Model"));
    ASSERT_TRUE(refused.installed->failure);
    EXPECT_EQ(refused.installed->failure->name, QStringLiteral("lifecycle-failure"));
    EXPECT_EQ(refused.installed->failure->title, QStringLiteral("A model is answering"));
    EXPECT_EQ(refused.installed->failure->message,
              QStringLiteral("\u201CTalker Model\u201D is answering right now. Stop it or wait "
                             "for it to finish before switching models."));
    EXPECT_EQ(refused.installed->failure->actionTitle,
              QStringLiteral("Stop the answer and switch"));
    const auto other =
        lifecycleContent(installed, fitting(), {}, LocalLifecycleFailure::other("No room."));
    EXPECT_EQ(other.installed->failure->title, QStringLiteral("Not done"));
    EXPECT_EQ(other.installed->failure->message, QStringLiteral("No room."));
    EXPECT_FALSE(other.installed->failure->actionTitle);

    struct Case {
        const char *name;
        local::ContextDecision decision;
        bool shown;
    };
    // In each decision the first number is the context asked for and the second the one given, so
    // 8192 and 4096 is a cut and 8192 twice is none. The notice needs a cut and a decision about
    // the model on the sheet; the last row has a cut but belongs to "other".
    const std::vector<Case> cases{
        {"this model, reduced", {"tiny", 8192, 4096, "thermal"}, true},
        {"this model, not reduced", {"tiny", 8192, 8192, std::nullopt}, false},
        {"another model", {"other", 8192, 4096, "memory"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleState withDecision;
        withDecision.contextDecision = c.decision;
        const auto shown = lifecycleContent(installed, fitting(), withDecision, {});
        ASSERT_EQ(shown.installed->context.has_value(), c.shown);
        if (c.shown) {
            EXPECT_EQ(shown.installed->context->kind, Kind::info);
            EXPECT_EQ(shown.installed->context->name, QStringLiteral("context-reduced"));
            EXPECT_EQ(shown.installed->context->title,
                      QStringLiteral("Context reduced automatically"));
            // Compared with contextSentence() and not with a literal, so this pins that the notice
            // uses the shared sentence while its wording may change freely.
            EXPECT_EQ(shown.installed->context->message, contextSentence(c.decision));
        }
    }
}

TEST(DetailContent, UnsupportedModelsAndTheDownloadOffer) {
    local::LocalModelCard card = local::testing::validCard("tiny");
    const local::ModelRegistry::Entry absent{card, std::nullopt, false, std::nullopt, false};
    local::CompatibilityReport unsupported;
    unsupported.compatibility = local::CompatibilityClass::unsupported;
    unsupported.headline = "Too big.";
    // With no reasons in the report the headline "Too big." fills the message. Once reasons are
    // set below, the first one, "Needs 64 GB.", takes its place and the second is not shown.
    auto content = lifecycleContent(absent, unsupported, {}, {});
    ASSERT_TRUE(content.unsupported);
    EXPECT_EQ(content.unsupported->kind, Kind::error);
    EXPECT_EQ(content.unsupported->title, QStringLiteral("Cannot be downloaded for this device"));
    EXPECT_EQ(content.unsupported->message, QStringLiteral("Too big."));
    EXPECT_FALSE(content.offer);
    unsupported.reasons = {"Needs 64 GB.", "Second."};
    EXPECT_EQ(lifecycleContent(absent, unsupported, {}, {}).unsupported->message,
              QStringLiteral("Needs 64 GB."));

    // Too little free memory right now is no ground to refuse a download. The offer stays and the
    // headline becomes its caption, a hint that is left out when the model could load at once, as
    // the last check on the caption shows.
    local::CompatibilityReport tight = fitting();
    tight.compatibility = local::CompatibilityClass::memoryIntensive;
    tight.canLoadNow = false;
    tight.headline = "Close other apps first.";
    content = lifecycleContent(absent, tight, {}, {});
    ASSERT_TRUE(content.offer);
    EXPECT_EQ(content.offer->caption, QStringLiteral("Close other apps first."));
    EXPECT_EQ(content.offer->buttonTitle, QStringLiteral("Download ") + bytes(card.totalBytes));
    // The button's name ends in the model id, which the end-to-end tests rely on when they click
    // "detail-download-tiny" or "detail-download-second".
    EXPECT_EQ(content.offer->buttonName, QStringLiteral("detail-download-tiny"));
    ASSERT_TRUE(content.offer->licence);
    EXPECT_EQ(content.offer->licence->name, QStringLiteral("licence-notice"));
    EXPECT_EQ(content.offer->licence->title, QStringLiteral("Licence: apache-2.0"));
    EXPECT_EQ(content.offer->licence->message,
              QStringLiteral("These weights are not re-hosted by TEVK: they are downloaded from "
                             "Hugging Face under the publisher's licence. Read the licence before "
                             "you download."));
    EXPECT_EQ(content.offer->licenceLink, QUrl(QStringLiteral("https://example.com/license")));
    EXPECT_FALSE(lifecycleContent(absent, fitting(), {}, {}).offer->caption);

    // Mirrored weights without a licence sentence: no notice and no link notice.
    local::LocalModelCard mirrored = card;
    mirrored.redistributable = true;
    mirrored.baseURL = "https://mirror.test/models";
    EXPECT_FALSE(licenceNotice(mirrored));
    // A licence sentence in the card's notes brings the notice back even for mirrored weights. Its
    // text becomes the start of the message, and the advice to read the licence is added after it.
    mirrored.notes = "Research use only under its licence.";
    ASSERT_TRUE(licenceNotice(mirrored));
    EXPECT_EQ(licenceNotice(mirrored)->message,
              QStringLiteral("Research use only under its licence. Read the licence before you "
                             "download."));
    // Only https addresses become links.
    for (const char *address : {"http://example.com/license", "javascript:alert(1)", ""}) {
        SCOPED_TRACE(address);
        local::LocalModelCard linked = card;
        linked.licenseURL = address;
        // The offer is dereferenced without a check because a refused address removes the link
        // alone; the download itself is still offered.
        const local::ModelRegistry::Entry entry{linked, std::nullopt, false, std::nullopt, false};
        EXPECT_FALSE(lifecycleContent(entry, fitting(), {}, {}).offer->licenceLink);
    }
}

TEST(DetailContent, MemoryLine) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    LifecycleState state;
    // The steps walk down an order of precedence. The size on disk is measured if known, otherwise
    // taken from the card; other models in memory replace it; the engine's own state of this model
    // replaces both. 300 << 20 bytes reads as "300 MB".
    state.bytesOnDisk = 300LL << 20;
    EXPECT_EQ(memoryLine(card, state), QStringLiteral("300 MB on disk."));
    state.bytesOnDisk.reset();
    EXPECT_EQ(memoryLine(card, state), bytes(card.totalBytes) + QStringLiteral(" on disk."));
    state.others = {"Alpha", "beta-id"};
    EXPECT_EQ(memoryLine(card, state), QStringLiteral("In memory now: Alpha, beta-id."));
    // Loaded, but the engine has no state of it yet: still the others.
    state.loaded = true;
    EXPECT_EQ(memoryLine(card, state), QStringLiteral("In memory now: Alpha, beta-id."));
    local::LoadedModelState loaded;
    loaded.info.modelID = "tiny";
    // 0.84 seconds is shown with one decimal as "0.8 s". No weights size is set yet, so that part
    // is left out and the load time opens the line with a capital letter.
    loaded.info.loadTime = 0.84;
    loaded.isGenerating = true;
    state.loadedState = loaded;
    EXPECT_EQ(memoryLine(card, state), QStringLiteral("Loaded in 0.8 s \u00B7 answering now"));
    loaded.info.weightsMemoryBytes = 4'509'715'660;
    loaded.info.loadTime = 3.1;
    loaded.isGenerating = false;
    loaded.contextCeiling = 8192;
    // The state holds its own copy, so changes made to `loaded` since the last assignment reach
    // memoryLine() only through this one.
    state.loadedState = loaded;
    // The comparison stops after the first digit of 8192, so it does not depend on whether or how
    // the thousands are grouped.
    EXPECT_TRUE(memoryLine(card, state)
                    .startsWith(QStringLiteral(
                        "4.2 GB of weights \u00B7 loaded in 3.1 s \u00B7 context up to 8")));
}

// ---- end to end ----

std::string weightsFile(const ServedModel &model) {
    // Picks the path that a test holds back or damages on the server. The first .safetensors file
    // wins; without one the first file of the card is used, so the card must list at least one
    // file.
    for (const auto &file : model.card.files) {
        if (file.path.ends_with(".safetensors")) {
            return file.path;
        }
    }
    return model.card.files.front().path;
}

// The server and the folder go first: the application model's on-device state uses them.
struct ServedCatalogue {
    local::testing::TempFolder folder;
    ModelServer server;
    // Both paths lie in the private folder, so nothing of the user's own models is touched. The
    // catalogue file need not exist yet, because start() writes it before the on-device state is
    // started.
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The order of the two bases matters. C++ builds them as listed and destroys them in reverse, so
// the folder and the server exist before the application model receives options made from them,
// and they outlive it. Swapped, options() would run on an unbuilt object.
class DetailSheet : public ServedCatalogue, public AppModelFixture {
protected:
    DetailSheet()
        : AppModelFixture(ModelSourcePolicy::mirrorThenHub, ServedCatalogue::options()) {}
    // The widgets refer to the application model, which the base class destroys after this body.
    // So the window goes first, and objects waiting in deleteLater() are deleted by hand, since no
    // event loop will run again for them before the model is gone.
    ~DetailSheet() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    [[nodiscard]] fs::path modelsRoot() const { return folder.path() / "Models"; }
    [[nodiscard]] LocalModels &local() const { return model->local(); }

    // Call this once per test, before open(). Most tests that place model files with
    // installServed() do so before this call; the screenshot test does it afterwards and calls
    // refreshInstalled() itself.
    void start(const std::vector<local::LocalModelCard> &cards) {
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(cards));
        await(local().start(model->library()));
    }

    // The sheet in its container over a window, as the Models tab presents it.
    LocalModelDetailSheet &open(const std::string &id) {
        // Assigning a new window destroys the former one with its child widgets, so a reference
        // returned by an earlier open() must not be used after a second call in the same test.
        window = std::make_unique<QWidget>();
        window->resize(900, 900);
        window->show();
        auto *content = new LocalModelDetailSheet(*model, id);
        container = zorvaSheet(window.get(), content);
        sheet = content;
        return *content;
    }

    // Returns null when the sheet is gone as well as when nothing has that name. Conditions polled
    // by until() can therefore call it at any moment, even while the sheet closes.
    template <class T = QWidget>
    [[nodiscard]] T *find(const QString &name) const {
        return sheet ? sheet->findChild<T *>(name) : nullptr;
    }
    [[nodiscard]] bool shows(const QString &name) const {
        const QWidget *widget = find(name);
        // isVisibleTo() asks whether the widget or a parent below the sheet was hidden, not
        // whether the window is on screen. A widget that does not exist counts as not shown, so a
        // false result does not tell the two apart.
        return widget && widget->isVisibleTo(sheet);
    }
    // Needs an open sheet. Polled conditions call this anew each time and keep no reference,
    // because the content is replaced as the model's state changes.
    [[nodiscard]] const LifecycleContent &lifecycle() const {
        return sheet->lifecycle()->content();
    }
    [[nodiscard]] std::vector<LifecycleButton> buttons() const {
        return lifecycle().installed ? lifecycle().installed->buttons
                                     : std::vector<LifecycleButton>{};
    }
    [[nodiscard]] bool toastIs(design::Toast::Kind kind, const QString &text) const {
        return model->toast() && model->toast()->kind == kind && model->toast()->text == text;
    }
    // Runs the event loop while it waits, which lets replies from the server and the engine reach
    // the sheet. It returns as soon as the condition holds, and gives false after 60 seconds, so
    // callers must check the result.
    static bool until(const std::function<bool()> &done) { return QTest::qWaitFor(done, 60'000); }
    [[nodiscard]] bool installedNow(const std::string &id) const {
        const auto *entry = local().registry().entry(id);
        return entry && entry->isInstalled;
    }
    // Qt ignores click() on a disabled button, so the checks turn a silent no-op into a failure.
    // ASSERT leaves this helper and not the test that called it, so the test goes on after a
    // failed click.
    void click(const QString &name) {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(sheet)) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    // The open confirmation's destructive button.
    void confirm(const QString &which) {
        // `which` is "remove" or "forget". The box is named "detail-remove-confirmation" and its
        // button "detail-remove-confirm", two names that are easy to mix up. The box must be open
        // without blocking, or the test could not get here to press the button.
        auto *box =
            find<QMessageBox>(QStringLiteral("detail-") + which + QStringLiteral("-confirmation"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), box->text());
        auto *button = box->findChild<QPushButton *>(QStringLiteral("detail-") + which +
                                                     QStringLiteral("-confirm"));
        ASSERT_TRUE(button);
        EXPECT_EQ(box->buttonRole(button), QMessageBox::DestructiveRole);
        button->click();
    }

    std::unique_ptr<QWidget> window;
    // Both pointers turn null when Qt deletes the widget. Closing may hide the container or delete
    // it, so tests that wait for the end accept either.
    QPointer<ZorvaSheet> container;
    QPointer<LocalModelDetailSheet> sheet;
};

TEST_F(DetailSheet, AnUnknownModelAndOneThatVanishesShowModelNotFound) {
    // An empty catalogue, so that an id is known only if the test imports it.
    start({});
    LocalModelDetailSheet &shown = open("absent");
    EXPECT_EQ(shown.titleLabel()->text(), QStringLiteral("Model"));
    EXPECT_EQ(shown.body()->objectName(), QStringLiteral("detail-not-found"));
    EXPECT_TRUE(shown.body()->isVisibleTo(&shown));
    EXPECT_FALSE(shows(QStringLiteral("detail-scroll")));

    // An imported card whose download fails stays listed; forgetting it elsewhere empties the
    // open sheet.
    local::LocalModelCard card = local::testing::validCard("imported");
    card.displayName = "Imported Model";
    (void)await(local().importAndDownload(card));
    LocalModelDetailSheet &imported = open("imported");
    EXPECT_EQ(imported.titleLabel()->text(), QStringLiteral("Imported Model"));
    EXPECT_TRUE(shows(QStringLiteral("detail-scroll")));
    EXPECT_TRUE(shows(QStringLiteral("detail-forget-card")));
    EXPECT_FALSE(shows(QStringLiteral("detail-section-maintenance")));
    // The change comes from outside the sheet. The checks below read the same open sheet, which
    // must switch to its not-found page by itself; it does not close until the user presses Done.
    await(local().removeImported("imported"));
    EXPECT_EQ(imported.titleLabel()->text(), QStringLiteral("Model"));
    EXPECT_TRUE(shows(QStringLiteral("detail-not-found")));
    EXPECT_FALSE(shows(QStringLiteral("detail-scroll")));
    QTest::mouseClick(imported.doneButton(), Qt::LeftButton);
    EXPECT_TRUE(until([&] { return !container || !container->isVisible(); }));
}

TEST_F(DetailSheet, DownloadsBehindTheLicenceNoticeAndRefusesASecondStart) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    server.serve(tiny);
    // Must be set before the download starts. Holding the weights keeps the transfer unfinished,
    // so the second start meets a running job and the pause button can be seen.
    server.holdNext(weightsFile(tiny));
    start({tiny.card});
    open("tiny");
    EXPECT_TRUE(shows(QStringLiteral("licence-notice")));
    EXPECT_TRUE(find<design::NoticeCard>(QStringLiteral("licence-notice")));
    EXPECT_FALSE(shows(QStringLiteral("detail-installed")));
    EXPECT_FALSE(shows(QStringLiteral("detail-section-maintenance")));

    UrlCatcher catcher;
    // Sends https links to the catcher instead of a browser. The handler is removed right after
    // the click, because Qt would otherwise keep using a catcher that ends with this test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    click(QStringLiteral("detail-licence-link"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(catcher.opened,
              std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/license"))});

    auto *download = find<QAbstractButton>(QStringLiteral("detail-download-tiny"));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->text(), QStringLiteral("Download ") + bytes(tiny.card.totalBytes));
    // Two clicks with no turn of the event loop between them, so the second request arrives while
    // the first download is under way. It must be refused with a toast that names the model and
    // must not disturb the running job.
    download->click();
    download->click();
    EXPECT_TRUE(until([&] {
        return toastIs(design::Toast::Kind::error,
                       QStringLiteral("\u201Ctiny\u201D is already being downloaded."));
    })) << (model->toast() ? model->toast()->text.toStdString() : "no toast");
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("detail-download-card")); }));
    EXPECT_TRUE(shows(QStringLiteral("detail-pause")));
    EXPECT_FALSE(shows(QStringLiteral("detail-download-offer")));
    // Lets the held transfer finish. Without it the wait below would use up its full minute and
    // fail.
    server.released.open();

    // Waits for the registry and the sheet, since the model can be registered as installed while
    // the sheet still shows the download. The checks that follow need both to have settled.
    EXPECT_TRUE(until([&] { return installedNow("tiny") && !lifecycle().download; }));
    EXPECT_TRUE(shows(QStringLiteral("detail-installed")));
    EXPECT_FALSE(shows(QStringLiteral("detail-download-card")));
    EXPECT_FALSE(shows(QStringLiteral("detail-download-offer")));
    EXPECT_EQ(find<design::ZorvaText>(QStringLiteral("detail-state-title"))->text(),
              QStringLiteral("Downloaded, not in memory"));
    EXPECT_TRUE(shows(QStringLiteral("detail-section-maintenance")));
    EXPECT_FALSE(shows(QStringLiteral("detail-forget-card")));
}

TEST_F(DetailSheet, CancelsThenPausesAndResumes) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    const ServedModel second = scriptedCard("second", folder.path());
    server.serve(tiny);
    server.serve(second);
    start({tiny.card, second.card});

    // Cancel, with the transfer held half way.
    server.holdNext(weightsFile(second));
    open("second");
    click(QStringLiteral("detail-download-second"));
    // The cancel must hit a transfer that has really begun, so the test goes on only when the
    // server has sent half of the file.
    ASSERT_TRUE(server.halfSent.wait());
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("detail-pause")); }));
    click(QStringLiteral("detail-cancel"));
    // A cancelled job disappears from the statuses altogether, unlike a failed one, which stays to
    // offer a retry. With no job left the sheet goes back to the download offer.
    EXPECT_TRUE(until([&] { return !local().statuses().contains("second"); }));
    EXPECT_FALSE(shows(QStringLiteral("detail-download-card")));
    EXPECT_TRUE(shows(QStringLiteral("detail-download-offer")));
    EXPECT_FALSE(installedNow("second"));

    // Pause while held, then resume once the server lets go.
    server.holdNext(weightsFile(tiny));
    open("tiny");
    // Taken before the download exists, because the view is there from the start. Comparing the
    // pointer again after the pause proves that the sheet updates one view and does not build a
    // new one for each phase.
    auto *progress = sheet->lifecycle()->progress();
    click(QStringLiteral("detail-download-tiny"));
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("detail-pause")); }));
    click(QStringLiteral("detail-pause"));
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("detail-resume")); }));
    EXPECT_EQ(progress->status().phase.kind(), Phase::Kind::paused);
    EXPECT_FALSE(shows(QStringLiteral("detail-pause")));
    // The same progress view throughout.
    EXPECT_EQ(sheet->lifecycle()->progress(), progress);
    // The server is let go before the click on resume, so that the resumed transfer is not held in
    // its turn.
    server.released.open();
    click(QStringLiteral("detail-resume"));
    EXPECT_TRUE(until([&] { return installedNow("tiny") && !lifecycle().download; }));
    EXPECT_FALSE(shows(QStringLiteral("detail-download-card")));
    EXPECT_TRUE(shows(QStringLiteral("detail-installed")));
}

TEST_F(DetailSheet, AChecksumFailureInstallsNothingAndRetryRecovers) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    ServedModel broken = tiny;
    std::string &weights = broken.files.at(weightsFile(tiny));
    // XOR with a value other than zero always changes the byte, for example 0x00 becomes 0x5a. The
    // length stays the same, so the file arrives complete and is rejected by its checksum, which
    // the card still holds for the intact weights. The cast is needed because XOR yields an int.
    weights.back() = static_cast<char>(weights.back() ^ 0x5a);
    server.serve(broken);
    start({tiny.card});
    open("tiny");
    click(QStringLiteral("detail-download-tiny"));
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("detail-retry")); }));
    EXPECT_TRUE(shows(QStringLiteral("detail-cancel")));
    EXPECT_FALSE(installedNow("tiny"));
    // A failed job keeps its place on the sheet with retry and cancel, so the offer must not show
    // next to it.
    EXPECT_FALSE(shows(QStringLiteral("detail-download-offer")));
    EXPECT_TRUE(DownloadProgressView::phaseLabel(sheet->lifecycle()->progress()->status())
                    .contains(QStringLiteral("did not match its expected checksum")));
    // Serves the intact files in place of the damaged ones. The retry works on the same job and
    // card; nothing but the server's bytes has changed.
    server.serve(tiny);
    click(QStringLiteral("detail-retry"));
    EXPECT_TRUE(until([&] { return installedNow("tiny") && !lifecycle().download; }));
    EXPECT_TRUE(shows(QStringLiteral("detail-installed")));
}

TEST_F(DetailSheet, LoadsMakesActiveBesideAnotherModelAndUnloads) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    ServedModel other = scriptedCard("other", folder.path());
    other.card.displayName = "Other Model";
    // Puts the files straight into the models folder, so the models count as installed when
    // start() looks and no download is needed.
    installServed(modelsRoot(), tiny);
    installServed(modelsRoot(), other);
    start({tiny.card, other.card});
    open("tiny");
    using B = LifecycleButton;
    EXPECT_EQ(buttons(), (std::vector<B>{B::makeActive, B::load}));
    EXPECT_TRUE(shows(QStringLiteral("detail-make-active")));
    EXPECT_TRUE(shows(QStringLiteral("detail-load")));
    EXPECT_FALSE(shows(QStringLiteral("detail-unload")));

    click(QStringLiteral("detail-load"));
    // Checked straight after the click, before the event loop runs. The operation has to be
    // registered at once, so that the row is already locked when a second click could come.
    ASSERT_TRUE(local().operations().contains("tiny"));
    EXPECT_TRUE(shows(QStringLiteral("detail-operation")));
    EXPECT_FALSE(find(QStringLiteral("detail-lifecycle-row"))->isEnabled());
    EXPECT_TRUE(until([&] { return buttons() == std::vector<B>{B::unload}; }));
    EXPECT_FALSE(shows(QStringLiteral("detail-operation")));
    EXPECT_TRUE(find(QStringLiteral("detail-lifecycle-row"))->isEnabled());
    EXPECT_EQ(find<design::ZorvaText>(QStringLiteral("detail-state-title"))->text(),
              QStringLiteral("In memory"));
    // The first letter is left out on purpose: the text reads "Loaded in" at the start of the line
    // and "loaded in" after a weights size, and either is fine here.
    EXPECT_TRUE(find<design::ZorvaText>(QStringLiteral("detail-memory-line"))
                    ->text()
                    .contains(QStringLiteral("oaded in ")));
    EXPECT_FALSE(shows(QStringLiteral("lifecycle-failure")));

    // Loads the second model without going through the sheet. The open sheet must notice that
    // "tiny" is no longer alone in memory and bring "make active" back. An empty result means the
    // load did not fail.
    EXPECT_EQ(await(local().load("other", false)), std::nullopt);
    EXPECT_TRUE(until([&] { return buttons() == std::vector<B>{B::makeActive, B::unload}; }));
    click(QStringLiteral("detail-make-active"));
    // The buttons can be right while the operation is still finishing, so both are awaited before
    // the engine is asked. Making "tiny" active must have unloaded the other model.
    EXPECT_TRUE(until(
        [&] { return buttons() == std::vector<B>{B::unload} && local().operations().empty(); }));
    EXPECT_FALSE(local().snapshot()->isLoaded("other"));
    EXPECT_FALSE(sheet->lifecycle()->failure());

    click(QStringLiteral("detail-unload"));
    EXPECT_TRUE(until([&] { return buttons() == std::vector<B>{B::makeActive, B::load}; }));
    EXPECT_EQ(find<design::ZorvaText>(QStringLiteral("detail-state-title"))->text(),
              QStringLiteral("Downloaded, not in memory"));
}

TEST_F(DetailSheet, ASwitchRefusedWhileAModelAnswersThenStopsItAndSwitches) {
    ServedModel talker = scriptedCard("talker", folder.path(), {"Hello", " world"}, 'a', true);
    talker.card.displayName = "Talker Model";
    const ServedModel quiet = scriptedCard("quiet", folder.path());
    installServed(modelsRoot(), talker);
    installServed(modelsRoot(), quiet);
    start({talker.card, quiet.card});
    EXPECT_EQ(await(local().makeActive("talker", false)), std::nullopt);
    core::GenerationRequest request{.model = core::ModelRef(core::ProviderKind::mlx, "talker"),
                                    .parameters = {}};
    request.messages.push_back(core::PromptMessage::user("Hi"));
    auto answer = local().engine()->generate(request);
    // The switch is refused only while an answer is running, so the test waits for the engine to
    // report one. Without this, the click below might come too early and simply succeed.
    ASSERT_TRUE(until([&] { return local().snapshot() && local().snapshot()->active; }));

    open("quiet");
    click(QStringLiteral("detail-make-active"));
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("lifecycle-failure")); }));
    EXPECT_EQ(sheet->lifecycle()->failure(),
              LocalLifecycleFailure::generationRunning("Talker Model"));
    auto *notice = find<design::NoticeCard>(QStringLiteral("lifecycle-failure"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->messageText()->text(),
              QStringLiteral("\u201CTalker Model\u201D is answering right now. Stop it or wait "
                             "for it to finish before switching models."));
    auto *stop = qobject_cast<QAbstractButton *>(notice->actionButton());
    ASSERT_TRUE(stop);
    // The second attempt stops the answer and then switches. The notice leaves the sheet during
    // this click, so `notice` and `stop` must not be used afterwards.
    stop->click();
    // Cleared at once, before the second attempt ends.
    EXPECT_FALSE(sheet->lifecycle()->failure());
    EXPECT_FALSE(find(QStringLiteral("lifecycle-failure")));
    // Waits for the retry to end as well as for the model to be loaded, so the checks below see
    // the final state and a late failure could not slip past them.
    EXPECT_TRUE(until([&] {
        return lifecycle().installed && lifecycle().installed->loaded &&
               local().operations().empty();
    }));
    EXPECT_FALSE(sheet->lifecycle()->failure());
    EXPECT_FALSE(shows(QStringLiteral("lifecycle-failure")));
    answer.cancel();
}

TEST_F(DetailSheet, AReducedContextShowsItsNotice) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    start({tiny.card});
    open("tiny");
    EXPECT_EQ(await(local().load("tiny", false)), std::nullopt);
    EXPECT_FALSE(shows(QStringLiteral("context-reduced")));
    core::GenerationRequest request{.model = core::ModelRef(core::ProviderKind::mlx, "tiny"),
                                    .parameters = {}};
    // Ten million tokens is far beyond what the small model takes, so the engine has to cut the
    // context and record a decision, which is what brings up the notice.
    request.parameters.contextLength = 10'000'000;
    request.messages.push_back(core::PromptMessage::user("Hi"));
    auto answer = local().engine()->generate(request);
    // Reads the answer to its end and drops the text. Only the context decision left behind in the
    // engine's snapshot is of interest.
    while (answer.next()) {
    }
    EXPECT_TRUE(until([&] { return shows(QStringLiteral("context-reduced")); }));
    const auto &decision = local().snapshot()->lastContextDecision;
    ASSERT_TRUE(decision);
    // The limit came from the model itself, not from "memory" or "thermal", the other reasons used
    // in the tests above. That makes the result independent of the machine's load.
    EXPECT_EQ(decision->reason, "model");
    ASSERT_TRUE(lifecycle().installed->context);
    EXPECT_EQ(lifecycle().installed->context->title,
              QStringLiteral("Context reduced automatically"));
    EXPECT_EQ(lifecycle().installed->context->message, contextSentence(*decision));
}

TEST_F(DetailSheet, RemovesWithItsFreedSizeThenForgetsTheImportedCard) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    server.serve(tiny);
    start({});
    // Importing gives a model that is both added by the user and installed. It therefore starts
    // with the maintenance section, and the forget card appears only once the files are removed.
    ASSERT_EQ(await(local().importAndDownload(tiny.card)), std::nullopt);
    ASSERT_TRUE(until([&] { return installedNow("tiny"); }));
    open("tiny");
    EXPECT_TRUE(shows(QStringLiteral("detail-section-maintenance")));
    EXPECT_FALSE(shows(QStringLiteral("detail-forget-card")));
    EXPECT_EQ(sheet->headerContent().badges.front().text, QStringLiteral("Added by you"));

    // Emits the section's signal directly, which Qt allows from outside the class. This covers the
    // path from the request to the confirmation, not the section's own button.
    Q_EMIT sheet->findChild<MaintenanceSection *>()->removeRequested();
    auto *box = find<QMessageBox>(QStringLiteral("detail-remove-confirmation"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Remove tiny?"));
    EXPECT_EQ(box->findChild<QPushButton *>(QStringLiteral("detail-remove-confirm"))->text(),
              QStringLiteral("Remove and free ") + bytes(tiny.card.totalBytes));
    confirm(QStringLiteral("remove"));
    EXPECT_TRUE(until([&] { return model->toast().has_value(); }));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    // The amount in the middle is left open, since the freed size is reported after the deletion
    // and need not equal the card's total that the confirmation promised.
    EXPECT_TRUE(model->toast()->text.startsWith(QStringLiteral("Removed. ")));
    EXPECT_TRUE(model->toast()->text.endsWith(QStringLiteral(" freed.")));
    EXPECT_FALSE(installedNow("tiny"));
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isVisible());
    EXPECT_TRUE(shows(QStringLiteral("detail-forget-card")));
    EXPECT_FALSE(shows(QStringLiteral("detail-section-maintenance")));
    EXPECT_TRUE(shows(QStringLiteral("detail-download-offer")));

    // Forgetting closes the sheet without a message of its own. Since the toast from the removal
    // may still be up, its id is kept and compared, which tells an old toast from a new one with
    // the same text.
    const QUuid shownToast = model->toast()->id();
    QSignalSpy dismissed(sheet.data(), &LocalModelDetailSheet::dismissRequested);
    Q_EMIT sheet->findChild<ForgetCard *>()->forgetRequested();
    EXPECT_EQ(find<QMessageBox>(QStringLiteral("detail-forget-confirmation"))->text(),
              QStringLiteral("Forget tiny?"));
    confirm(QStringLiteral("forget"));
    EXPECT_TRUE(until([&] { return !container || !container->isVisible(); }));
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_FALSE(isImported(local(), "tiny"));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->id(), shownToast);
}

TEST_F(DetailSheet, ARemovalThatCouldNotDeleteTheFilesSaysSo) {
    ServedModel tiny = scriptedCard("tiny", folder.path());
    tiny.card.displayName = "Tiny Chat";
    installServed(modelsRoot(), tiny);
    start({tiny.card});
    open("tiny");
    // Stays in scope to the end of the test, so the folder resists deletion during the removal.
    // Where the protection has no effect, held() is false and the test is skipped, as the removal
    // would then succeed.
    const Undeletable undeletable(modelsRoot() / "tiny");
    if (!undeletable.held()) {
        GTEST_SKIP() << "this file system lets every file be deleted";
    }
    Q_EMIT sheet->findChild<MaintenanceSection *>()->removeRequested();
    confirm(QStringLiteral("remove"));
    EXPECT_TRUE(until([&] { return model->toast().has_value(); }));
    EXPECT_TRUE(toastIs(design::Toast::Kind::error,
                        QStringLiteral("The files of \u201CTiny Chat\u201D could not be deleted. "
                                       "The model is still installed.")))
        << (model->toast() ? model->toast()->text.toStdString() : "");
    // A failed deletion must leave everything as it was: the model stays registered, the sheet
    // stays open and the maintenance section still offers another try.
    EXPECT_TRUE(installedNow("tiny"));
    EXPECT_TRUE(shows(QStringLiteral("detail-section-maintenance")));
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isVisible());
}

TEST_F(DetailSheet, ChatOpensAConversationOrSaysWhyNot) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    start({tiny.card});
    open("tiny");
    store->write([](persistence::Database &db) {
        // Makes every insert of a conversation fail, which stands for a database that cannot
        // write. A TEMP trigger belongs to the connection and is not stored in the database file.
        db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON conversation "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    // The spy is connected before the first click and kept for both, so the count of 0 after the
    // failure and of 1 after the success comes from one record.
    QSignalSpy dismissed(sheet.data(), &LocalModelDetailSheet::dismissRequested);
    click(QStringLiteral("detail-chat"));
    EXPECT_TRUE(until([&] { return model->toast().has_value(); }));
    EXPECT_TRUE(toastIs(design::Toast::Kind::error, chatFailedText()));
    EXPECT_EQ(dismissed.size(), 0);
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isVisible());

    // With the trigger gone the same button works on the same sheet, which shows that the failed
    // attempt left nothing locked. The temp prefix names the schema that holds the trigger.
    store->write([](persistence::Database &db) { db.execute("DROP TRIGGER temp.refuse"); });
    click(QStringLiteral("detail-chat"));
    EXPECT_TRUE(until([&] { return dismissed.size() == 1; }));
    ASSERT_TRUE(model->activeChat());
    EXPECT_EQ(model->activeChat()->conversation().model.modelID, "tiny");
    EXPECT_TRUE(until([&] { return !container || !container->isVisible(); }));
}

// ---- reference images ----

QString shotName(const char *scene, bool dark) {
    // One arg() call with both values fills the two places in a single pass. The scene "in-memory"
    // in dark gives "model-detail-in-memory-dark".
    return QStringLiteral("model-detail-%1-%2")
        .arg(QString::fromLatin1(scene), dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

class DetailScreenshots : public DetailSheet {
protected:
    DetailScreenshots() {
        ::zorva::testing::pinScreenshotEnvironment();
        // Numbers in the images are grouped by the default locale, so it is fixed here, before any
        // sheet is opened, to give the same picture on each machine.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    // Fixed figures keep the images independent of the memory of the machine that runs the test.
    // They add up as a real report would: 300 + 64 + 350 = 714 MB, against a budget of 11 GB out
    // of 16 GB. Requested and recommended context agree.
    static local::CompatibilityReport fixedReport() {
        local::CompatibilityReport report;
        report.compatibility = local::CompatibilityClass::compatible;
        report.basis = local::CompatibilityBasis::estimated;
        report.weightsBytes = 300LL << 20;
        report.kvCacheBytes = 64LL << 20;
        report.runtimeOverheadBytes = 350LL << 20;
        report.estimatedNeedBytes = 714LL << 20;
        report.budgetBytes = 11LL << 30;
        report.physicalBytes = 16LL << 30;
        report.requestedContext = 4096;
        report.recommendedContext = 4096;
        report.headline = "Fits comfortably in this computer's memory.";
        report.canLoadNow = true;
        return report;
    }

    // A card with fixed texts; the files and their sizes are the scripted model's.
    static ServedModel shownModel(const fs::path &scratch) {
        // Each text is there to fill a part of the sheet: the status with its note gives the
        // warning, the capability gives the badge, and the notes mention a licence so that the
        // licence notice has something to say.
        ServedModel served = scriptedCard("tiny-chat", scratch);
        served.card.displayName = "Tiny Chat 1B";
        served.card.publisher = "Maker";
        served.card.status = local::ModelStatus::experimental;
        served.card.statusNote = "Answers are short and sometimes repeat themselves.";
        served.card.capabilities.push_back(core::Capability::tools);
        served.card.notes = "A small model for trying things out. Research use only under its "
                            "licence.";
        return served;
    }

    void fix() {
        // Replaces the reports computed for this machine with the fixed one, then lets the views
        // take it in. Needed again after each step that may compute new reports, such as
        // refreshInstalled().
        LocalStateProbe::setReports(local(), {{"tiny-chat", fixedReport()}});
        QApplication::processEvents();
    }

    // `pin` sets what the running engine might publish over, just before the image is taken.
    void check(bool dark, const char *scene, const std::function<void()> &pin = {}) {
        const testing::ApplicationScheme shownScheme(dark ? design::ColorScheme::dark
                                                          : design::ColorScheme::light);
        // Fills the sheet with its own background colour, because it is rendered without the
        // container that would otherwise be behind it.
        sheet->setAutoFillBackground(true);
        container->resize(620, 680);
        // One round is not always enough: handling a resize or a scheme change can post further
        // layout and paint events, so a few rounds are run to let the layout settle before the
        // picture is taken.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
        // The reports and the snapshot a running refresh may have replaced meanwhile.
        LocalStateProbe::setReports(local(), {{"tiny-chat", fixedReport()}});
        if (pin) {
            pin();
        }
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(*sheet, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

    // Must stay above runtimeEnvironment. Members are built in the order they are declared, and
    // the initialiser below already reads this path.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
};

TEST_F(DetailScreenshots, NotFoundBeforeDownloadAndInMemoryWithNotices) {
    const ServedModel shown = shownModel(folder.path());
    start({shown.card});
    fix();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open("no-such-model");
        check(dark, "not-found");
        open("tiny-chat");
        check(dark, "before-download");
    }

    // The files arrive after start(), once the "before-download" images are done, so the registry
    // has to be told to look again. That refresh may replace the reports, hence the second fix().
    installServed(modelsRoot(), shown);
    await(local().refreshInstalled());
    fix();
    local::LoadedModelState loaded;
    loaded.info.modelID = "tiny-chat";
    loaded.info.weightsMemoryBytes = 300LL << 20;
    loaded.info.loadTime = 1.2;
    loaded.contextCeiling = 512;
    // A snapshot written by hand stands in for a running engine, so nothing is really loaded and
    // the load time in the image stays at 1.2 s. The decision from 8192 to 4096 names this model,
    // which is what makes the context notice appear.
    local::LocalEngine::Snapshot snapshot;
    snapshot.models = {loaded};
    snapshot.loaded = {loaded.info};
    snapshot.lastContextDecision = local::ContextDecision{"tiny-chat", 8192, 4096, "memory"};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open("tiny-chat");
        // Used twice: once here so that the lifecycle block sees a loaded model, and once inside
        // check(), in case the engine has published its own snapshot in between.
        const auto pin = [&] { LocalStateProbe::setSnapshot(local(), snapshot); };
        pin();
        // Hands the view a future that already holds a refusal, so the failure notice appears
        // without any model answering. The result may reach the view only through the event loop,
        // so the next line waits for it.
        sheet->lifecycle()->run(QtFuture::makeReadyFuture(std::optional<LocalLifecycleFailure>(
            LocalLifecycleFailure::generationRunning("Talker Model"))));
        ASSERT_TRUE(until([&] { return sheet->lifecycle()->failure().has_value(); }));
        check(dark, "in-memory", pin);
    }
}

} // namespace localModelDetailSheetTests
} // namespace
} // namespace zorva::ui::testing
