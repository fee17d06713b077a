// The Hub repository page and its controller over a real application model whose on-device
// state talks to a Hub on 127.0.0.1 publishing folders of scripted models; the page's content
// as values; and the page against reference PNGs in both schemes.

#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PublishedHub.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryContent.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryController.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace hubRepositoryTests {

using local::HubError;
using local::ModelSourcePolicy;
using Phase = HubRepositoryController::Phase;
using Loaded = HubRepositoryController::Loaded;
using namespace std::chrono_literals;

// Milliseconds, as QTest::qWaitFor takes them. A wait ends as soon as its condition holds, so the
// full minute is spent just when a condition stays false.
constexpr int waitLimit = 60'000;

// The policy is a template parameter because it has to reach the model's constructor, before a
// test body runs. PublishedCatalogue is the first base, so it is built before AppModelFixture's
// arguments are computed from its options().
template <ModelSourcePolicy Policy>
class RepositoryPage : public PublishedCatalogue, public AppModelFixture {
protected:
    // Credentials live in memory, so a test neither reads nor changes the machine's own store.
    RepositoryPage()
        : AppModelFixture(Policy, PublishedCatalogue::options(),
                          std::make_shared<core::InMemoryCredentialStore>(),
                          PublishedHub::transport()) {}

    // Ships these cards and starts the on-device state.
    LocalModels &started(const std::vector<local::LocalModelCard> &cards = {}) {
        // The catalogue has to be on disk before start() runs. With no cards given, a file with an
        // empty list is still written. Awaiting the start means callers get a state that has
        // finished starting.
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(cards));
        await(model->local().start(model->library()));
        return model->local();
    }
    // Writes a scripted model under the test's folder and makes the Hub serve it. The returned
    // record carries the commit and folder, which a test can use to build URLs or to compare
    // served bytes with those on disk.
    PublishedRepository published(const std::string &repo, bool loop = false) {
        PublishedRepository repository =
            scriptedRepository(repo, folder.path() / "published" / repo, {"Hello", " world"}, loop);
        hub.publish(repository);
        return repository;
    }
    // Replaces the current page, so a reference or widget pointer taken from an earlier call is
    // dead afterwards. Showing the page starts its inspection; a test that needs the Hub to hold
    // or fail that request has to arrange it before calling this.
    HubRepositoryScreen &show(const std::string &repo) {
        screen = std::make_unique<HubRepositoryScreen>(*model, repo);
        screen->resize(620, 1400);
        screen->show();
        return *screen;
    }
    // Searches the whole tree under the page by object name and type, and gives null when nothing
    // matches. A page must have been made by show() first.
    template <class T = QWidget>
    [[nodiscard]] T *find(const QString &name) const {
        return screen->findChild<T *>(name);
    }
    // Asks about visibility relative to the page, so the answer does not depend on whether the
    // window itself is on screen. A widget that does not exist counts as not shown.
    [[nodiscard]] bool shown(const QString &name) const {
        const QWidget *widget = find(name);
        return widget && widget->isVisibleTo(screen.get());
    }
    // Accepts either outcome, so a load that fails unexpectedly ends the wait at once and the
    // assertion after it reports the problem instead of a timeout.
    static bool loadedOrFailed(const HubRepositoryController &controller) {
        return !controller.phase().isLoading();
    }

    // Being a member of the derived class, the page is destroyed before the bases, and so before
    // the model it refers to.
    std::unique_ptr<HubRepositoryScreen> screen;
};

using MirroredHubPage = RepositoryPage<ModelSourcePolicy::mirrorThenHub>;
using MirrorOnlyPage = RepositoryPage<ModelSourcePolicy::mirrorOnly>;

// ---- the controller ----

TEST_F(MirroredHubPage, loadsASupportedRepositoryIntoACardAndItsReportSignallingRealChangesOnly) {
    LocalModels &local = started();
    published("lab/tiny-chat");
    HubRepositoryController controller(*testRunner());
    EXPECT_TRUE(controller.phase().isLoading());
    EXPECT_FALSE(controller.isAdding());
    // The spy is attached while the controller is still in its first phase, so its count covers
    // exactly the changes made below.
    QSignalSpy changes(&controller, &HubRepositoryController::phaseChanged);
    // Setting a phase equal to the current one must not signal; otherwise listeners would rebuild
    // for nothing.
    controller.setPhase(Phase::loading());
    EXPECT_EQ(changes.count(), 0);

    await(controller.load("lab/tiny-chat", local));
    EXPECT_EQ(changes.count(), 1); // loading was already the phase
    const Loaded *loaded = controller.phase().loadedValue();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(controller.isInspecting());
    EXPECT_EQ(loaded->inspection.snapshot.repo, "lab/tiny-chat");
    // The revision is the commit the Hub answered with, forty characters long, rather than a
    // branch name.
    EXPECT_EQ(loaded->inspection.snapshot.revision, std::string(40, 'e'));
    EXPECT_TRUE(loaded->compatibility.isSupported());
    ASSERT_TRUE(loaded->card) << loaded->cardError.value_or("");
    EXPECT_EQ(loaded->card->id, "tiny-chat");
    EXPECT_EQ(loaded->card->status, local::ModelStatus::experimental);
    // The size on the card is the sum of the files that would be downloaded, so the button and the
    // inspection agree.
    EXPECT_EQ(loaded->card->totalBytes, loaded->inspection.plannedBytes());
    EXPECT_FALSE(loaded->cardError);
    ASSERT_TRUE(loaded->report);
    EXPECT_EQ(loaded->report->modelID, "tiny-chat");

    // The same answer again: loading, then an equal loaded phase.
    await(controller.load("lab/tiny-chat", local));
    // One signal from the first load, then one for going back to loading and one for the loaded
    // phase: 1 + 2 = 3.
    EXPECT_EQ(changes.count(), 3);
    // The comparison is by value: handing back a copy of the loaded record adds no fourth signal.
    controller.setPhase(controller.phase());
    EXPECT_EQ(changes.count(), 3);
}

// An empty reason in a case stands for a supported repository. A card and a report exist exactly
// in those cases, and an unsupported verdict leaves cardError empty, since that field tells of a
// draft that was refused.
TEST_F(MirroredHubPage, everyVerdictOfAPublishedRepositoryIsLoadedWithItsReason) {
    LocalModels &local = started();
    for (const VerdictRepository &c : verdictRepositories(folder.path() / "verdicts")) {
        SCOPED_TRACE(c.name);
        hub.publish(c.repository);
        // A fresh controller for each case, so a phase left by the previous repository cannot
        // satisfy the checks.
        HubRepositoryController controller(*testRunner());
        await(controller.load(c.repository.repo, local));
        const Loaded *loaded = controller.phase().loadedValue();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->compatibility.reason(), c.reason);
        EXPECT_EQ(loaded->card.has_value(), !c.reason);
        EXPECT_EQ(loaded->report.has_value(), !c.reason);
        EXPECT_FALSE(loaded->cardError);
    }
}

TEST_F(MirroredHubPage, failedInspectionsBecomeHubErrorsFromTheHubsAnswers) {
    LocalModels &local = started();
    published("lab/tiny-chat");
    // The seconds in the Retry-After header travel into the error, hence rateLimited(30) below.
    hub.setStatus(PublishedHub::infoTarget("lab/limited"), 429, "{}", {{"Retry-After", "30"}});
    hub.setStatus(PublishedHub::infoTarget("lab/broken"), 500);
    // A successful status is not enough: "main" is a branch name and not a commit hash, so the
    // answer is reported as malformed.
    hub.setStatus(PublishedHub::infoTarget("lab/odd"), 200, R"({"sha":"main"})");
    struct Case {
        const char *repo;
        HubError error;
    };
    // lab/absent is simply not published, which gives the not-found case. no-owner lacks the slash
    // between owner and name and is reported as an invalid query.
    const std::vector<Case> cases{
        {"lab/absent", HubError::notFound("lab/absent")},
        {"lab/limited", HubError::rateLimited(30)},
        {"lab/broken", HubError::server(500)},
        {"lab/odd", HubError::malformed("no commit was returned for lab/odd")},
        {"no-owner", HubError::invalidQuery("\u201cno-owner\u201d is not a repository name.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repo);
        HubRepositoryController controller(*testRunner());
        await(controller.load(c.repo, local));
        // Stops the test here when the load succeeded, because the next line dereferences the
        // failure.
        ASSERT_TRUE(controller.phase().failure());
        EXPECT_EQ(*controller.phase().failure(), c.error);
    }
}

TEST_F(MirroredHubPage, aHubOutOfReachFailsOffline) {
    started();
    // A copy of the fixture's options, so the changes below leave the started state alone.
    LocalModelsOptions unreachable = options();
    // A port nothing listens on: the connection is refused.
    unreachable.sourceSettings.hubEndpoint = "http://127.0.0.1:1/";
    // A folder of its own keeps this second state from sharing files with the fixture's running
    // one.
    unreachable.modelsRoot = folder.path() / "Other";
    // This state is not started: inspecting a repository does not depend on the catalogue having
    // been loaded.
    LocalModels other(PublishedHub::transport(), memoryStore(), ModelSourcePolicy::mirrorThenHub,
                      *testRunner(), unreachable);
    HubRepositoryController controller(*testRunner());
    await(controller.load("lab/tiny-chat", other));
    const HubError *error = controller.phase().failure();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), HubError::Case::offline);
    // Just the opening of the sentence is compared; whatever follows it is left open.
    EXPECT_TRUE(
        error->errorDescription().value_or("").starts_with("Hugging Face could not be reached. "));
}

TEST_F(MirroredHubPage, aRefusedDraftAndACatalogueNameAreHandledInTheLoadedRecord) {
    // The shipped card takes the identifier "tiny-chat" before the repository of the same name is
    // inspected.
    local::LocalModelCard shipped = local::testing::validCard("tiny-chat");
    LocalModels &local = started({shipped});
    published("lab/tiny-chat");
    // Long enough for the identifier check to refuse it, while the repository itself can still be
    // inspected.
    const std::string longName(130, 'n');
    published("lab/" + longName);

    HubRepositoryController controller(*testRunner());
    await(controller.load("lab/tiny-chat", local));
    ASSERT_TRUE(controller.phase().loadedValue());
    ASSERT_TRUE(controller.phase().loadedValue()->card);
    // The plain name is taken by the catalogue, so the draft gets the suffix "-hub" and both
    // models can exist side by side.
    EXPECT_EQ(controller.phase().loadedValue()->card->id, "tiny-chat-hub");

    await(controller.load("lab/" + longName, local));
    // The earlier pointer belonged to the previous phase, so the record is fetched anew after the
    // second load.
    const Loaded *refused = controller.phase().loadedValue();
    ASSERT_TRUE(refused);
    // Compatibility and the draft are judged separately: the files can be loaded, but no card
    // could be made, and without a card there is no report either.
    EXPECT_TRUE(refused->compatibility.isSupported());
    EXPECT_FALSE(refused->card);
    EXPECT_FALSE(refused->report);
    // The message names the suffixed form, 130 letters plus "-hub", so 134 characters.
    EXPECT_EQ(refused->cardError,
              "\u201c" + longName + "-hub\u201d cannot be used as a model identifier.");
}

// A later load wins even when an earlier one answers after it.
TEST_F(MirroredHubPage, overlappingLoadsLeaveThePhaseOfTheLastOne) {
    LocalModels &local = started();
    published("lab/first");
    published("lab/second");
    HubRepositoryController controller(*testRunner());
    // The hold is armed before the load, because it applies to the next request for that target.
    hub.holdNext(PublishedHub::infoTarget("lab/first"));
    QFuture<void> first = controller.load("lab/first", local);
    // Waits until the first request has reached the Hub. Without this the second load could
    // overtake it and the two would not overlap in the intended order.
    ASSERT_TRUE(hub.waitHeld());
    await(controller.load("lab/second", local));
    ASSERT_TRUE(controller.phase().loadedValue());
    EXPECT_EQ(controller.phase().loadedValue()->inspection.snapshot.repo, "lab/second");
    hub.release();
    // The future of a superseded load still finishes, so awaiting it does not hang. After it, the
    // queued events are run to give a late phase change its chance to appear.
    await(first);
    QCoreApplication::processEvents();
    ASSERT_TRUE(controller.phase().loadedValue());
    EXPECT_EQ(controller.phase().loadedValue()->inspection.snapshot.repo, "lab/second");
    EXPECT_FALSE(controller.isInspecting());
}

TEST_F(MirroredHubPage, aPageHiddenMidInspectionStaysLoadingAndLoadsWhenShownAgain) {
    started();
    published("lab/tiny-chat");
    // Armed before show(), since showing the page is what sends the request.
    hub.holdNext(PublishedHub::infoTarget("lab/tiny-chat"));
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(shown(QStringLiteral("hub-repository-loading")));
    ASSERT_TRUE(hub.waitHeld());
    EXPECT_TRUE(page.controller().isInspecting());
    // Hiding the page ends the inspection at once but leaves the phase at loading, which is what
    // makes the next show start over.
    page.hide();
    EXPECT_FALSE(page.controller().isInspecting());
    hub.release();
    // Runs the event loop for a moment after the release, so that an answer wrongly delivered to
    // the hidden page would have time to change the phase.
    QTest::qWait(100);
    EXPECT_TRUE(page.controller().phase().isLoading());

    page.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    ASSERT_TRUE(page.controller().phase().loadedValue());
    EXPECT_TRUE(shown(QStringLiteral("hub-add")));
    // Shown again once loaded: nothing is asked of the Hub.
    const std::size_t asked = hub.requests().size();
    page.hide();
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(hub.requests().size(), asked);
    // Checked as well as the count, because an inspection could have begun without its request
    // having arrived yet.
    EXPECT_FALSE(page.controller().isInspecting());
}

TEST_F(MirroredHubPage, aFailureShowsTheErrorCardWhoseRetryLoadsAgain) {
    started();
    published("lab/tiny-chat");
    // Set before the page is shown, so the very first inspection meets the failure.
    hub.setStatus(PublishedHub::infoTarget("lab/tiny-chat"), 503);
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    auto *card = find<HubErrorCard>(QStringLiteral("hub-error"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kind(), design::NoticeCard::Kind::error);
    // The error card takes the place of the content: the loaded part does not exist at all, which
    // is stronger than being hidden.
    EXPECT_FALSE(find(QStringLiteral("hub-repository-page")));
    // The retry shows the loading row again and, unlike the inspection started by showing the
    // page, goes on while the page is hidden; the Hub answers this time.
    hub.clearStatus(PublishedHub::infoTarget("lab/tiny-chat"));
    // Holding the second request keeps the retry in its loading phase long enough to be observed
    // and to hide the page during it.
    hub.holdNext(PublishedHub::infoTarget("lab/tiny-chat"));
    QTest::mouseClick(card->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(page.controller().phase().isLoading());
    ASSERT_TRUE(hub.waitHeld());
    page.hide();
    // The opposite of the hidden first inspection: a retry asked for by the user survives hiding,
    // and its result is there when the page returns.
    EXPECT_TRUE(page.controller().isInspecting());
    hub.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    EXPECT_TRUE(page.controller().phase().loadedValue());
    page.show();
    // A widget released with deleteLater can still be found by name until its deferred deletion is
    // delivered, so that is forced before looking for the old card.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(find(QStringLiteral("hub-error")));
    EXPECT_TRUE(shown(QStringLiteral("hub-repository-page")));
}

TEST_F(MirroredHubPage, anAddDownloadsThePublishedFilesUntilInstalled) {
    LocalModels &local = started();
    const PublishedRepository repository = published("lab/tiny-chat");
    // Slows the bodies down so that the download takes a noticeable time instead of finishing in
    // one step.
    hub.pace(4096, 5ms);
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    ASSERT_TRUE(shown(QStringLiteral("hub-verdict")));
    auto *add = find<QAbstractButton>(QStringLiteral("hub-add"));
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    // A copy, because the record inside the phase may be replaced while the rest of the test still
    // compares against the card.
    const local::LocalModelCard card = *page.controller().phase().loadedValue()->card;
    // The size on the button comes from the same formatter as the expected text, so the check does
    // not fix the size of the scripted files.
    EXPECT_EQ(add->text(),
              QStringLiteral("Add as experimental · ") +
                  QString::fromStdString(local::MemoryGovernor::format(card.totalBytes)));

    QTest::mouseClick(add, Qt::LeftButton);
    // Both effects are there as soon as the click returns, with no event loop in between, so a
    // second click cannot start a second add.
    EXPECT_TRUE(page.controller().isAdding());
    EXPECT_FALSE(add->isEnabled());
    // The toast arrives when the add has been accepted, which may be well before the files are
    // complete.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->toast().has_value(); }, waitLimit));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    EXPECT_EQ(model->toast()->text, addedToastText(card));
    EXPECT_FALSE(page.controller().isAdding());
    EXPECT_TRUE(isImported(local, "tiny-chat"));
    // Either is right: the download may still be running or already be done when the toast is
    // noticed. The button has to be gone in both cases.
    EXPECT_TRUE(shown(QStringLiteral("hub-download")) || shown(QStringLiteral("hub-installed")));
    EXPECT_FALSE(shown(QStringLiteral("hub-add")));

    EXPECT_TRUE(QTest::qWaitFor([&] { return isInstalled(local, "tiny-chat"); }, waitLimit));
    // The state can report the installation before the page has handled the change, so pending
    // events are run before the page is examined.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(QStringLiteral("hub-installed")));
    EXPECT_FALSE(shown(QStringLiteral("hub-download")));
    std::vector<std::string> fetched = hub.fetched("lab/tiny-chat");
    // A file can be fetched more than once, for example config.json by the inspection and again by
    // the download. Sorting first matters, as std::unique removes just neighbouring duplicates.
    std::sort(fetched.begin(), fetched.end());
    fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"config.json", "model.safetensors",
                                                 "tokenizer.json", "tokenizer_config.json"}));
}

// Bytes other than the tree declares fail the download's check: the page keeps the failed job's
// progress, with its sentence, in place of the button.
TEST_F(MirroredHubPage, wrongBytesFailTheDownloadWhichStaysOnThePage) {
    LocalModels &local = started();
    published("lab/tiny-chat");
    // Replaced after publishing, so the Hub's listing still declares the original file while the
    // body is now 64 other bytes.
    hub.replaceBytes("lab/tiny-chat", "model.safetensors", std::string(64, 'x'));
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    auto *add = find<QAbstractButton>(QStringLiteral("hub-add"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    // The status map has no entry until the add has created a job, so a missing entry means "not
    // yet" rather than an error.
    const auto failed = [&] {
        const auto found = local.statuses().find("tiny-chat");
        return found != local.statuses().end() &&
               found->second.phase.kind() == local::DownloadStatus::Phase::Kind::failed;
    };
    EXPECT_TRUE(QTest::qWaitFor(failed, waitLimit));
    QCoreApplication::processEvents();
    // A failed check must not leave the model counted as installed.
    EXPECT_FALSE(isInstalled(local, "tiny-chat"));
    EXPECT_TRUE(shown(QStringLiteral("hub-download")));
    EXPECT_FALSE(shown(QStringLiteral("hub-add")));
    auto *progress = find<DownloadProgressView>(QStringLiteral("hub-download"));
    ASSERT_TRUE(progress);
    // The failure text names the file whose bytes were wrong, so the user can tell which one it
    // was.
    EXPECT_TRUE(progress->phaseText()->text().contains(QStringLiteral("model.safetensors")))
        << progress->phaseText()->text().toStdString();
}

// The fixture itself: ranges from an offset, paced bodies and the request log.
TEST_F(MirroredHubPage, thePublishedHubServesRangesPacedAndLogsThem) {
    started();
    const PublishedRepository repository = published("lab/tiny-chat");
    const std::string whole = readFile(repository.folder / "tokenizer.json");
    // Leaves at least 91 bytes after the offset of 10, so at a pace of 37 the answer needs several
    // steps.
    ASSERT_GT(whole.size(), 100U);
    hub.pace(37, 1ms);
    core::URLRequest request(
        core::URL::parse(hub.url("/lab/tiny-chat/resolve/" + repository.commit + "/tokenizer.json"))
            .value());
    // An open-ended range: everything from the eleventh byte to the end, as a resumed download
    // asks for it. The right answer is 206 with the file minus its first ten bytes.
    request.setValue("bytes=10-", "Range");
    const core::HTTPData answer = PublishedHub::transport()->send(request, {});
    EXPECT_EQ(answer.response.statusCode(), 206);
    EXPECT_EQ(answer.data, whole.substr(10));
    const std::vector<PublishedHub::Request> requests = hub.requests();
    ASSERT_FALSE(requests.empty());
    // The log keeps the range header as it was sent, so tests can tell a resumed fetch from a
    // whole one.
    EXPECT_EQ(requests.back().range, "bytes=10-");
    EXPECT_EQ(hub.fetched("lab/tiny-chat"), std::vector<std::string>{"tokenizer.json"});

    // The listing names the published repositories the search text matches.
    published("other/unrelated");
    local::HubSearchQuery query;
    // Upper case against a lower-case name shows that matching ignores case; the unrelated
    // repository above must be left out.
    query.text = "TINY";
    const std::vector<local::HubSearchResult> results = model->local().hub().search(query);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].repo, "lab/tiny-chat");
    EXPECT_EQ(results[0].modelType, "llama");
    EXPECT_TRUE(results[0].hasChatTemplate);
    EXPECT_TRUE(results[0].preliminary.isSupported());
}

TEST_F(MirroredHubPage, theToastOfAnAddShowsAfterThePageHasGone) {
    LocalModels &local = started();
    published("lab/tiny-chat");
    show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(screen->controller()); }, waitLimit));
    auto *add = find<QAbstractButton>(QStringLiteral("hub-add"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    // Destroys the page while the add is still under way. The toast and the download are then read
    // from the model, so neither may depend on the page or its controller being alive.
    screen.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->toast().has_value(); }, waitLimit));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    EXPECT_TRUE(QTest::qWaitFor([&] { return isInstalled(local, "tiny-chat"); }, waitLimit));
}

// The policy restricts downloads and not looking: the inspection still loads from the Hub and
// offers the button, and the refusal comes when the add is tried.
TEST_F(MirrorOnlyPage, anAddUnderTheMirrorOnlyPolicyIsRefusedWithAnErrorToast) {
    LocalModels &local = started();
    published("lab/tiny-chat");
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    auto *add = find<QAbstractButton>(QStringLiteral("hub-add"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->toast().has_value(); }, waitLimit));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(model->toast()->text,
              QStringLiteral("This app downloads models from mirror.test only."));
    // The refusal ends the add, and the same button is usable again, so the page does not stay
    // stuck in its adding state.
    EXPECT_FALSE(page.controller().isAdding());
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("hub-add")));
    // No job may be recorded for a refused add; a leftover status would replace the button with a
    // progress view.
    EXPECT_TRUE(local.statuses().empty());
    // Only the inspection's configuration was fetched.
    EXPECT_EQ(hub.fetched("lab/tiny-chat"), std::vector<std::string>{"config.json"});
}

TEST_F(MirroredHubPage, theLoadedPageShowsFactsFilesAndTheLinkToTheRepository) {
    started();
    published("lab/tiny-chat");
    HubRepositoryScreen &page = show("lab/tiny-chat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadedOrFailed(page.controller()); }, waitLimit));
    ASSERT_TRUE(shown(QStringLiteral("hub-repository-facts")));
    EXPECT_TRUE(shown(QStringLiteral("hub-repository-files")));
    EXPECT_TRUE(shown(QStringLiteral("hub-licence")));
    EXPECT_TRUE(shown(QStringLiteral("hub-repo-link")));
    auto *name = find<design::ZorvaText>(QStringLiteral("hub-repository-name"));
    ASSERT_TRUE(name);
    // The page shows the name without its owner, and the navigation title is shortened in the same
    // way.
    EXPECT_EQ(name->text(), QStringLiteral("tiny-chat"));
    EXPECT_EQ(HubRepositoryScreen::navigationTitle("lab/tiny-chat"), QStringLiteral("tiny-chat"));
}

// ---- content ----

local::HubRepositoryInspection inspectionOf(std::vector<local::HubSnapshot::File> files) {
    local::HubRepositoryInspection out;
    out.snapshot.repo = "lab/model";
    out.snapshot.revision = "0123456789abcdef0123456789abcdef01234567";
    out.author = "lab";
    out.name = "model";
    out.plannedFiles = std::move(files);
    return out;
}

// The two optional fields stay empty, as the content tests depend on the path and size alone.
local::HubSnapshot::File file(const std::string &path, std::int64_t size) {
    return {path, size, std::nullopt, std::nullopt};
}

TEST(HubRepositoryContent, factRowsFollowTheInspection) {
    local::HubRepositoryInspection bare = inspectionOf({});
    // Every row keeps its place even with nothing known. Missing values stay empty for the page to
    // handle, while the licence, chat template and tokenizer say in words that they are absent,
    // and the 40-digit commit is cut to its first twelve.
    const std::vector<RepositoryFact> empty = repositoryFacts(bare, "en_US");
    const std::vector<RepositoryFact> expectedEmpty{
        {QStringLiteral("Architecture"), std::nullopt, true},
        {QStringLiteral("Model class"), std::nullopt, false},
        {QStringLiteral("Based on"), std::nullopt, false},
        {QStringLiteral("Task"), std::nullopt, false},
        {QStringLiteral("Quantization"), std::nullopt, false},
        {QStringLiteral("Context window"), std::nullopt, false},
        {QStringLiteral("Licence"), QStringLiteral("Not declared"), false},
        {QStringLiteral("Commit"), QStringLiteral("0123456789ab"), true},
        {QStringLiteral("Chat template"), QStringLiteral("Missing"), false},
        {QStringLiteral("Tokenizer"), QStringLiteral("Missing"), false},
    };
    EXPECT_EQ(empty, expectedEmpty);

    local::HubRepositoryInspection full = bare;
    full.modelType = "qwen2";
    full.architectures = {"Qwen2ForCausalLM", "Other"};
    full.baseModels = {"org/base"};
    full.pipelineTag = "text-generation";
    full.quantizationBits = 4;
    full.contextLength = 32768;
    // Text from the repository passes through with its markup characters intact; it is neither
    // interpreted nor stripped here.
    full.license = "<b>mit</b>";
    full.hasChatTemplate = true;
    full.hasTokenizer = true;
    const std::vector<RepositoryFact> facts = repositoryFacts(full, "en_US");
    EXPECT_EQ(facts[0].value, QStringLiteral("qwen2"));
    EXPECT_EQ(facts[1].value, QStringLiteral("Qwen2ForCausalLM, Other"));
    EXPECT_EQ(facts[2].value, QStringLiteral("org/base"));
    EXPECT_EQ(facts[3].value, QStringLiteral("text-generation"));
    EXPECT_EQ(facts[4].value, QStringLiteral("4-bit"));
    EXPECT_EQ(facts[5].value, QStringLiteral("32,768 tokens"));
    EXPECT_EQ(facts[6].value, QStringLiteral("<b>mit</b>"));
    EXPECT_EQ(facts[8].value, QStringLiteral("Present"));
    EXPECT_EQ(facts[9].value, QStringLiteral("Present"));
    // The grouping of digits follows the locale given to the function and not the application's
    // default: 32,768 in English, 32.768 in German.
    EXPECT_EQ(repositoryFacts(full, "de_DE")[5].value, QStringLiteral("32.768 tokens"));
    // Zero bits is treated like an unknown quantization, so the row does not read "0-bit".
    full.quantizationBits = 0;
    EXPECT_EQ(repositoryFacts(full, "en_US")[4].value, std::nullopt);
}

TEST(HubRepositoryContent, filesShowTheEightLargestInOrderAndCountTheRest) {
    struct Case {
        const char *name;
        int planned;
        int ignored;
        std::optional<QString> smaller;
        std::optional<QString> ignoredLine;
    };
    // At most eight rows are listed, so twenty files leave 20 - 8 = 12 to be counted, nine leave
    // one, and exactly eight leave no such line.
    const std::vector<Case> cases{
        {"twenty", 20, 0, QStringLiteral("and 12 smaller files"), std::nullopt},
        {"eight", 8, 1, std::nullopt,
         QStringLiteral("1 other file in the repository would never be downloaded "
                        "(documentation, code, other formats).")},
        {"nine", 9, 2, QStringLiteral("and 1 smaller files"),
         QStringLiteral("2 other files in the repository would never be downloaded "
                        "(documentation, code, other formats).")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<local::HubSnapshot::File> files;
        // Sizes grow with the index, so the planned order is the reverse of the expected one: with
        // nine files the first row must be f8 at 9 MiB.
        for (int i = 0; i < c.planned; ++i) {
            files.push_back(file("f" + std::to_string(i), 1'048'576LL * (i + 1)));
        }
        local::HubRepositoryInspection inspection = inspectionOf(files);
        for (int i = 0; i < c.ignored; ++i) {
            inspection.ignoredFiles.push_back("README" + std::to_string(i));
        }
        const RepositoryFiles shown = repositoryFiles(inspection);
        ASSERT_EQ(shown.rows.size(), std::min<std::size_t>(8, c.planned));
        EXPECT_EQ(shown.rows[0].label, QString::fromStdString("f" + std::to_string(c.planned - 1)));
        EXPECT_EQ(shown.rows[0].value,
                  QString::fromStdString(local::MemoryGovernor::format(1'048'576LL * c.planned)));
        EXPECT_TRUE(shown.rows[0].mono);
        EXPECT_EQ(shown.smallerFiles, c.smaller);
        EXPECT_EQ(shown.ignoredFiles, c.ignoredLine);
        // The heading covers every planned file and not just the listed rows: nine files make 1 +
        // 2 + ... + 9 = 45 MiB although one of them has no row.
        EXPECT_EQ(shown.detail, QString::number(c.planned) + QStringLiteral(" to download · ") +
                                    QString::fromStdString(
                                        local::MemoryGovernor::format(inspection.plannedBytes())));
    }
    // Equal sizes keep the inspection's order.
    const RepositoryFiles ties =
        repositoryFiles(inspectionOf({file("b", 5), file("a", 5), file("c", 9)}));
    ASSERT_EQ(ties.rows.size(), 3U);
    EXPECT_EQ(ties.rows[0].label, QStringLiteral("c"));
    // "b" stays ahead of "a" because it came first in the inspection; a tie broken by name would
    // swap them.
    EXPECT_EQ(ties.rows[1].label, QStringLiteral("b"));
    EXPECT_EQ(ties.rows[2].label, QStringLiteral("a"));
}

// Fixed figures, so texts and screenshots do not vary with the memory of the machine. Two reasons
// are given because the first one is treated differently from the rest in the verdict and in the
// controls.
local::CompatibilityReport fittingReport() {
    local::CompatibilityReport report;
    report.modelID = "model";
    report.compatibility = local::CompatibilityClass::compatible;
    report.estimatedNeedBytes = 1'288'490'188;
    report.budgetBytes = 12'025'908'428;
    report.headline = "Runs well on this computer.";
    report.reasons = {"It fits in memory.", "Leaves room for other apps."};
    return report;
}

TEST(HubRepositoryContent, theVerdictFollowsCompatibilityDraftAndLicence) {
    // Without card, report or error, the record is what an unsupported repository yields. The
    // verdict looks at compatibility first and takes the message from its reason.
    Loaded unsupported{inspectionOf({}), local::HubCompatibility::unsupported("No weights.")};
    RepositoryVerdict verdict = repositoryVerdict(unsupported);
    EXPECT_EQ(verdict.kind, RepositoryVerdict::Kind::unsupported);
    EXPECT_EQ(verdict.objectName, QStringLiteral("hub-unsupported"));
    EXPECT_EQ(verdict.title, QStringLiteral("Cannot be added"));
    EXPECT_EQ(verdict.message, QStringLiteral("No weights."));

    // Supported files but no card: the verdict is a refusal, and the message is the error of the
    // draft. The note attached to the compatibility does not appear in its place.
    Loaded refused{inspectionOf({}), local::HubCompatibility::supported(false, {"A note."})};
    refused.cardError = "\u201cx\u201d cannot be used as a model identifier.";
    verdict = repositoryVerdict(refused);
    EXPECT_EQ(verdict.kind, RepositoryVerdict::Kind::refused);
    EXPECT_EQ(verdict.message,
              QStringLiteral("\u201cx\u201d cannot be used as a model identifier."));
    // With neither a card nor an error the page still needs a sentence, so a general one is used.
    refused.cardError.reset();
    EXPECT_EQ(repositoryVerdict(refused).message,
              QStringLiteral("The repository could not be turned into a model card."));

    Loaded card = refused;
    card.card = local::testing::validCard("model");
    card.report = fittingReport();
    verdict = repositoryVerdict(card);
    EXPECT_EQ(verdict.kind, RepositoryVerdict::Kind::card);
    EXPECT_EQ(verdict.headline, QStringLiteral("Runs well on this computer."));
    // The bullets are the report's reasons from the second on, followed by the compatibility
    // notes. "It fits in memory." is the first reason and is left out.
    EXPECT_EQ(verdict.bullets, (QStringList{QStringLiteral("Leaves room for other apps."),
                                            QStringLiteral("A note.")}));
    EXPECT_FALSE(verdict.licenceSentence);
    // A single reason leaves nothing after the first, so just the note remains.
    card.report->reasons = {"Only one."};
    // The licence sentence appears once the repository declares a licence; before this line the
    // field was empty and the sentence was absent.
    card.inspection.license = "mit";
    verdict = repositoryVerdict(card);
    EXPECT_EQ(verdict.bullets, QStringList{QStringLiteral("A note.")});
    EXPECT_EQ(verdict.licenceSentence,
              QStringLiteral("Licence declared by the repository: mit. Zorva has not reviewed it; "
                             "read it on Hugging Face before using the model."));
}

TEST(HubRepositoryContent, addControlsFollowInstallationDownloadFitAndAdding) {
    using Kind = AddControls::Kind;
    using PhaseKind = local::DownloadStatus::Phase::Kind;
    local::LocalModelCard card = local::testing::validCard("model");
    // Exactly enough for "2.1 GB" in the texts below: the formatter counts in steps of 1024, and
    // 2.1 × 1024³ is about 2,254,857,830.
    card.totalBytes = 2'254'857'830;
    const local::CompatibilityReport fits = fittingReport();
    local::CompatibilityReport unfit = fits;
    unfit.compatibility = local::CompatibilityClass::unsupported;
    local::CompatibilityReport unfitWithoutReasons = unfit;
    unfitWithoutReasons.reasons.clear();
    const auto status = [](PhaseKind kind) {
        local::DownloadStatus out;
        out.id = "model";
        out.phase = kind;
        return out;
    };
    struct Case {
        const char *name;
        const local::CompatibilityReport *report;
        bool installed;
        std::optional<PhaseKind> phase;
        bool adding;
        Kind kind;
        bool enabled;
    };
    // The cases fix the order of the decisions. Installed wins over everything; then a job that is
    // downloading, paused or failed takes the button's place; a completed or cancelled job counts
    // as none, so fit decides between the refusal and the button.
    const std::vector<Case> cases{
        {"installed though unfit", &unfit, true, PhaseKind::downloading, false, Kind::installed,
         true},
        {"downloading", &fits, false, PhaseKind::downloading, false, Kind::downloading, true},
        {"paused", &fits, false, PhaseKind::paused, false, Kind::downloading, true},
        {"failed", &fits, false, PhaseKind::failed, false, Kind::downloading, true},
        {"completed, not installed", &fits, false, PhaseKind::completed, false, Kind::add, true},
        {"cancelled and unfit", &unfit, false, PhaseKind::cancelled, false, Kind::notForDevice,
         true},
        {"no status", &fits, false, std::nullopt, false, Kind::add, true},
        {"adding", &fits, false, std::nullopt, true, Kind::add, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable because addControls takes a pointer; the optional has to outlive the
        // call, and null stands for no job.
        const std::optional<local::DownloadStatus> job =
            c.phase ? std::optional(status(*c.phase)) : std::nullopt;
        const AddControls controls =
            addControls(card, *c.report, c.installed ? IsInstalled::yes : IsInstalled::no,
                        job ? &*job : nullptr, c.adding ? IsAdding::yes : IsAdding::no);
        EXPECT_EQ(controls.kind, c.kind);
        EXPECT_EQ(controls.enabled, c.enabled);
    }
    const AddControls installed = addControls(card, fits, IsInstalled::yes, nullptr, IsAdding::no);
    EXPECT_EQ(installed.text, QStringLiteral("Installed"));
    EXPECT_EQ(installed.symbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(installed.color, design::ZorvaColor::success);
    const AddControls button = addControls(card, fits, IsInstalled::no, nullptr, IsAdding::no);
    EXPECT_EQ(button.objectName, QStringLiteral("hub-add"));
    EXPECT_EQ(button.text, QStringLiteral("Add as experimental · 2.1 GB"));
    // The explanation is the report's first reason, and its headline when there are no reasons, so
    // an unfit model is not refused without a word.
    EXPECT_EQ(addControls(card, unfit, IsInstalled::no, nullptr, IsAdding::no).detail,
              QStringLiteral("It fits in memory."));
    EXPECT_EQ(addControls(card, unfitWithoutReasons, IsInstalled::no, nullptr, IsAdding::no).detail,
              QStringLiteral("Runs well on this computer."));
    const auto running = status(PhaseKind::downloading);
    EXPECT_EQ(addControls(card, fits, IsInstalled::no, &running, IsAdding::no).detail,
              QStringLiteral("The download continues from the Models tab, where it can be paused "
                             "or cancelled."));
    EXPECT_EQ(addedToastText(card), QStringLiteral("Added as experimental. Downloading 2.1 GB."));
}

TEST(HubRepositoryContent, linksAreHttpsPagesOnly) {
    // The slash at the end of the endpoint does not lead to a double slash in the address.
    EXPECT_EQ(repositoryPage("https://hub.example/", "lab/model"),
              QUrl(QStringLiteral("https://hub.example/lab/model")));
    // A link is offered for https alone. Plain http, script addresses, an address carrying a user
    // name and password, and an empty endpoint each give no link.
    EXPECT_FALSE(repositoryPage("http://hub.example/", "lab/model"));
    EXPECT_FALSE(repositoryPage("javascript:alert(1)//", "lab/model"));
    EXPECT_FALSE(repositoryPage("https://user:pw@hub.example/", "lab/model"));
    EXPECT_FALSE(repositoryPage("", "lab/model"));
}

// ---- reference screenshots ----

class RepositoryShots : public MirroredHubPage {
protected:
    // Fonts, scaling or number formats that differ between machines would change the pixels, so
    // the environment is pinned and the default locale set before any page is built.
    RepositoryShots() {
        ::zorva::testing::pinScreenshotEnvironment();
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    // A fixed loaded record: no reading of this machine's memory or of the Hub.
    static Loaded fixedLoaded(bool refused) {
        local::HubRepositoryInspection inspection = inspectionOf(
            {file("config.json", 1'204), file("model.safetensors", 2'254'857'830),
             file("tokenizer.json", 11'422'654), file("tokenizer_config.json", 5'432)});
        inspection.snapshot.repo = "lab-community/Tiny-Chat-1B-4bit";
        inspection.author = "lab-community";
        inspection.name = "Tiny-Chat-1B-4bit";
        inspection.modelType = "llama";
        inspection.architectures = {"LlamaForCausalLM"};
        inspection.baseModels = {"lab/Tiny-Chat-1B"};
        inspection.pipelineTag = "text-generation";
        inspection.quantizationBits = 4;
        inspection.contextLength = 32768;
        inspection.license = "apache-2.0";
        inspection.hasChatTemplate = true;
        inspection.hasTokenizer = true;
        inspection.ignoredFiles = {"README.md", ".gitattributes"};
        Loaded out{inspection,
                   local::HubCompatibility::supported(
                       false, {"Its architecture (\u201cllama\u201d) can be loaded. Nobody has "
                               "run this repository with Zorva."})};
        // A refused record ends here, without card and report, just as the controller leaves it
        // when no identifier can be used.
        if (refused) {
            out.cardError = "\u201cTiny-Chat-1B-4bit\u201d cannot be used as a model identifier.";
            return out;
        }
        local::LocalModelCard card = local::testing::validCard("Tiny-Chat-1B-4bit");
        // The valid card of the test support brings its own size and status; both are replaced so
        // that the button agrees with the files listed on the page.
        card.totalBytes = inspection.plannedBytes();
        card.status = local::ModelStatus::experimental;
        out.card = card;
        out.report = fittingReport();
        return out;
    }

    void check(HubRepositoryScreen &page, bool dark, const char *scene) {
        // Holds the scheme for the length of this function, and is set before the page is shown so
        // that the drawing uses it.
        const testing::ApplicationScheme shownScheme(dark ? design::ColorScheme::dark
                                                          : design::ColorScheme::light);
        page.setAutoFillBackground(true);
        page.resize(620, 1100);
        page.show();
        // Handling one event can post others, such as layout and repaint requests, so several
        // rounds are run before the picture is taken.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
        // Scene and scheme form the name of the reference, for example
        // hub-repository-addable-dark.
        EXPECT_TRUE(::zorva::testing::matchesReference(
            ::zorva::testing::renderWidget(page, 1), QStringLiteral(ZORVA_SCREENSHOT_DIR),
            QStringLiteral("hub-repository-%1-%2")
                .arg(QString::fromLatin1(scene),
                     dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }

    // Declared before the environment that uses its path. Members are destroyed in reverse order,
    // so the variable stops pointing at the folder before the folder goes.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
};

TEST_F(RepositoryShots, LoadingAddableRefusedAndDownloading) {
    LocalModels &local = started();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The inspection waits at the Hub while the page is drawn.
        hub.holdNext(PublishedHub::infoTarget("lab-community/Tiny-Chat-1B-4bit"));
        HubRepositoryScreen loading(*model, "lab-community/Tiny-Chat-1B-4bit");
        check(loading, dark, "loading");
        // Confirms that the picture was taken during a real inspection, and makes sure there is a
        // held request to release.
        EXPECT_TRUE(hub.waitHeld());
        // Stopped before the release, so the answer cannot reach the controller while this page is
        // being torn down and the next one is built.
        loading.controller().stop();
        hub.release();
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        HubRepositoryScreen addable(*model, "lab-community/Tiny-Chat-1B-4bit");
        // Set before the page is shown: a page that already has a loaded phase does not inspect
        // the Hub, so the picture depends on the fixed record alone.
        addable.controller().setPhase(Phase::loaded(fixedLoaded(false)));
        check(addable, dark, "addable");
        HubRepositoryScreen refused(*model, "lab-community/Tiny-Chat-1B-4bit");
        refused.controller().setPhase(Phase::loaded(fixedLoaded(true)));
        check(refused, dark, "refused");
    }
    local::DownloadStatus status;
    status.id = "Tiny-Chat-1B-4bit";
    status.phase = local::DownloadStatus::Phase::downloading();
    // The figures agree with each other: 1,322,569,916 bytes remain, which at 12,582,912 bytes a
    // second takes about 105 seconds.
    status.bytesDone = 943'718'400;
    status.bytesTotal = 2'266'288'316;
    status.bytesPerSecond = 12'582'912;
    status.etaSeconds = 105;
    status.filesTotal = 4;
    status.filesDone = 1;
    status.usedFallback = true;
    // Put in place after the addable pictures, because a running job under the card's identifier
    // replaces the button. The identifier must equal the card's, or the page would not connect the
    // two.
    LocalStateProbe::putStatus(local, status.id, status);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        HubRepositoryScreen downloading(*model, "lab-community/Tiny-Chat-1B-4bit");
        // The same record as in the addable scene, so the stored status alone makes the difference
        // between the two pictures.
        downloading.controller().setPhase(Phase::loaded(fixedLoaded(false)));
        check(downloading, dark, "downloading");
    }
    // Takes the made-up job out again, since no real download stands behind it.
    LocalStateProbe::removeStatus(local, status.id);
}

} // namespace hubRepositoryTests
} // namespace
} // namespace zorva::ui::testing
