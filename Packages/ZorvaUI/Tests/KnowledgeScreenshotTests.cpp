// The Knowledge page against the reference PNGs in screenshots/, in both schemes, on the real
// application model and a store file in a private data folder: the placeholder, the empty
// base, importing one file and several, the three kinds of import issue, a search without
// result, with hits (one expanded) and failed, the documents' cards and the load-error notice.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "HeldRunner.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace knowledgeScreenshotTests {

namespace fs = std::filesystem;
using design::ColorScheme;
using testing::HeldRunner;

// Declared early because the function types in Scene take the fixture by reference.
class KnowledgeShots;

// A fixed moment, so that the dates shown never change: 2026-01-05 15:04 UTC.
const core::Date shotTime = core::Date(std::chrono::seconds(1'767'625'440));

// One picture to take: how to prepare the store, what to do on the page, and how tall the frame
// is. The test runs fill before the page is built and act after it has loaded.
struct Scene {
    const char *name;
    // Fills the store.
    std::function<void(KnowledgeShots &)> fill;
    // Acts on the shown page, once it has loaded; absent: the page is never shown.
    std::function<void(KnowledgeShots &, KnowledgeScreen &)> act;
    // The frame is 640 wide in every scene; only the height varies. A scene that leaves this out
    // gets 1100.
    int height = 1100;
};

// Defined below the fixture, since the scenes' lambdas call its members.
const std::vector<Scene> &scenes();

// Each run gets one SceneShot, whose scene is an index into scenes() and whose dark flag picks the
// scheme. The helpers are public because the lambdas that use them stand outside the class.
class KnowledgeShots : public testing::AppModelFixture,
                       public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
public:
    // Dates count back from the fixed moment and never from the clock, or the pictures would
    // change daily. A document 30 hours earlier is dated 2026-01-04 09:04 UTC.
    void document(const std::string &name, const std::string &kind, const std::string &text,
                  std::chrono::hours earlier = std::chrono::hours(0)) {
        (void)persistence::addDocument(*store, name, kind, text, persistence::Chunker(1200, 150),
                                       shotTime - earlier);
    }
    // One document of each kind, with different ages so that their dates differ. All four texts
    // mention herons, which gives the "heron" search several hits, and none contains "zebra".
    void library() {
        document("Field notes – spring survey.txt", "text",
                 "The heron returns to the north pond in March. Count the nests before the reeds "
                 "grow tall, and note the water level at the old gauge.");
        document("Pond maintenance.md", "markdown",
                 "# Pond maintenance\n\nClear the outflow of leaves each autumn. The heron "
                 "avoids the east bank while the pump runs.",
                 std::chrono::hours(5));
        document("survey_export.py", "source",
                 "def nests(rows):\n    return [r for r in rows if r.species == 'heron']\n",
                 std::chrono::hours(30));
        document("Annual report 2025 with a title long enough to wrap onto a second line.pdf",
                 "pdf", "Wetland birds held steady. Herons nested at four of the six ponds.",
                 std::chrono::hours(80));
    }
    fs::path file(const std::string &name, const std::string &content) {
        const fs::path path = data.path() / "picked" / name;
        fs::create_directories(path.parent_path());
        persistence::testing::writeFile(path, content);
        return path;
    }
    // Encodes a small image in memory. Saved under a .txt name, it makes a file whose content
    // contradicts its extension.
    static std::string png() {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        // QImage can only save to a device that is already open for writing.
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes.toStdString();
    }
    // Reads of the documents fail from now on.
    void loseDocumentsTable() {
        // Renaming the table makes later statements that name it fail with an error, where
        // deleting its rows would merely give an empty list.
        store->write(
            [](persistence::Database &db) { db.execute("ALTER TABLE document RENAME TO gone"); });
    }
    // The import held before its first file is read.
    void heldImport(KnowledgeScreen &screen, std::vector<fs::path> files) {
        // The runner has to be in place before the import starts. It is kept in the fixture
        // because the import must stay held after this call returns, until the picture has been
        // taken.
        held = std::make_unique<HeldRunner>();
        screen.content()->handleImporterResult(std::move(files));
    }
    // Types the query and waits for its outcome.
    static void search(KnowledgeScreen &screen, const QString &query) {
        auto *field = screen.findChild<QLineEdit *>(QStringLiteral("knowledge-search"));
        QTest::keyClicks(field, query);
        const KnowledgeController &controller = *screen.model();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // An idle controller is not enough, as it is also idle before the pause after
                // typing has run out. So the timer must have stopped too, and there must be an
                // outcome: a searched query or an error.
                return !controller.state().isSearching &&
                       !screen.content()->searchTimer()->isActive() &&
                       (!controller.state().searchedQuery.empty() ||
                        controller.state().searchError);
            },
            30'000));
        QApplication::processEvents();
    }

    // Set only by the scenes that show an import in progress; null otherwise, where resetting it
    // does nothing.
    std::unique_ptr<HeldRunner> held;
};

// The list is built on first use and lives until the program ends, so a reference to one of its
// scenes stays valid. A null act differs from an empty one: with null the page is never shown and
// keeps its placeholder, while an empty act still shows and loads it.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"knowledge-placeholder", [](KnowledgeShots &) {}, nullptr},
        {"knowledge-empty", [](KnowledgeShots &) {}, [](KnowledgeShots &, KnowledgeScreen &) {}},
        {"knowledge-importing-one", [](KnowledgeShots &) {},
         [](KnowledgeShots &s, KnowledgeScreen &screen) {
             s.heldImport(screen, {s.file("Meeting notes.md", "# Notes")});
         }},
        {"knowledge-importing-several", [](KnowledgeShots &s) { s.library(); },
         [](KnowledgeShots &s, KnowledgeScreen &screen) {
             // Three files make the progress count visible, and the first has a name too long for
             // the card.
             s.heldImport(screen, {s.file("Quarterly figures with a long name that runs on "
                                          "past the width of the card, twice over.csv",
                                          "a,b"),
                                   s.file("b.txt", "b"), s.file("c.txt", "c")});
         }},
        {"knowledge-issues",
         [](KnowledgeShots &s) {
             // The same text as the first file picked below, which makes that file a duplicate
             // under another name.
             s.document("Field notes.txt", "text", "The heron returns to the north pond.");
         },
         [](KnowledgeShots &s, KnowledgeScreen &screen) {
             std::string longText;
             // Grows by 16 characters a turn and stops at the first length above the limit, so it
             // exceeds it by 1 to 16. A limit of 100, for instance, would give 112.
             while (longText.size() <= KnowledgeExtractor::maxCharacters) {
                 longText += "reeds and water ";
             }
             screen.content()->handleImporterResult(std::vector<fs::path>{
                 // Each pick fails for its own reason: text already stored, image bytes behind a
                 // .txt name, and text over the limit. The wait below therefore expects exactly
                 // three issues.
                 s.file("copy of notes.txt", "The heron returns to the north pond."),
                 s.file("photo.txt", KnowledgeShots::png()), s.file("long.txt", longText)});
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     return !screen.model()->state().progress &&
                            screen.model()->state().issues.size() == 3;
                 },
                 120'000));
             // The page shows the three notices, laid out at their full height.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     // The state changes before the cards have their final size, so the widgets
                     // are polled separately.
                     const auto cards =
                         screen.findChildren<QWidget *>(QStringLiteral("knowledge-issue"));
                     return cards.size() == 3 &&
                            std::ranges::all_of(cards, [](const QWidget *card) {
                                // Wrapped text needs more height in a narrower card, so the need
                                // is worked out at the current width. A card that needs 90 pixels
                                // but so far has 60 keeps the wait going.
                                const int needed = card->hasHeightForWidth()
                                                       ? card->heightForWidth(card->width())
                                                       : card->sizeHint().height();
                                return card->isVisible() && card->height() >= needed;
                            });
                 },
                 30'000));
         },
         // Above the documents, whose dates are the import's.
         540},
        {"knowledge-search-empty", [](KnowledgeShots &s) { s.library(); },
         [](KnowledgeShots &, KnowledgeScreen &screen) {
             KnowledgeShots::search(screen, QStringLiteral("zebra"));
         }},
        {"knowledge-search-hits", [](KnowledgeShots &s) { s.library(); },
         [](KnowledgeShots &, KnowledgeScreen &screen) {
             KnowledgeShots::search(screen, QStringLiteral("heron"));
             if (auto *hit =
                     screen.findChild<QAbstractButton *>(QStringLiteral("knowledge-hit-2"))) {
                 // Opens the second hit only, so that the picture has collapsed and expanded hits
                 // together.
                 hit->click();
             }
         }},
        {"knowledge-search-failed", [](KnowledgeShots &s) { s.library(); },
         [](KnowledgeShots &s, KnowledgeScreen &screen) {
             // Punctuation alone is scanned for as text, through a table now gone.
             s.loseDocumentsTable();
             // The table is lost here, after the page has loaded its documents, so it is the
             // search that fails. The load-error scene loses it in fill, before the first load.
             KnowledgeShots::search(screen, QStringLiteral("?!"));
         }},
        {"knowledge-documents", [](KnowledgeShots &s) { s.library(); },
         [](KnowledgeShots &, KnowledgeScreen &) {}},
        {"knowledge-load-error", [](KnowledgeShots &s) { s.loseDocumentsTable(); },
         [](KnowledgeShots &, KnowledgeScreen &) {}},
    };
    return all;
}

TEST_P(KnowledgeShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Dates and numbers are worded by the default locale, which would otherwise vary with the
    // machine.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    // Must come before the page loads, or the first load would miss the documents.
    scene.fill(*this);

    // Declared before the frame, so the scheme is in force while the page is built and rendered
    // and outlasts the frame.
    const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(shot.dark), true);
    QWidget frame;
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *screen = new KnowledgeScreen(*model, &frame);
    layout->addWidget(screen);
    frame.resize(640, scene.height);
    // Without an act the frame stays hidden, no controller is made, and the placeholder is what
    // gets rendered.
    if (scene.act) {
        frame.show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screen->model() != nullptr && screen->model()->state().isLoaded; },
            30'000));
        QApplication::processEvents();
        scene.act(*this, *screen);
    }
    // New content settles one posted layout request per level.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }

    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    // The page goes; its controller, once its import has ended, before the application model.
    const QPointer<KnowledgeController> controller(screen->model());
    // The held import is released first, because the controller lives until its import has ended;
    // still held, it would run the wait below into its timeout.
    held.reset();
    // The frame owns the page, but deleting a child takes it out of its parent, so the frame does
    // not delete it again. For a page never shown the controller is already null and the wait ends
    // at once.
    delete screen;
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.isNull(); }, 30'000));
}

// Shots are derived from the list, so a new scene is run without further registration but needs
// its reference images.
INSTANTIATE_TEST_SUITE_P(Scenes, KnowledgeShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace knowledgeScreenshotTests
} // namespace
} // namespace zorva::ui
