/*
 * Drives the device page against a fake system: a temporary directory stands in for /proc and
 * /sys, and the fixture hands the model a fixed set of device facts. A test prepares the store or
 * the engine, calls open(), then rewrites the fake files or clicks a button and polls until the
 * page catches up. Page lookups go through accessible names and object names, while toasts are
 * read from the model. That split lets two tests destroy the page in the middle of an operation
 * and still see how it ended.
 */
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ScriptedModels.hpp"
#include "TinyModels.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace deviceLabTests {

namespace fs = std::filesystem;

// Runs the event loop while polling, so queued results and timers can reach the page. Gives up
// after 30 seconds and returns false, which is why callers that depend on the result wrap it in
// ASSERT_TRUE.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The memory size is 16 × 1024³ bytes, so the page must print exactly "16.0 GB" whichever machine
// runs the test.
local::DeviceFacts fixedDevice() {
    local::DeviceFacts device;
    device.modelIdentifier = "Test-CPU-9000";
    device.osVersion = "6.1.0";
    device.physicalMemoryBytes = 17'179'869'184;
    return device;
}

// Members are destroyed in reverse order, so the page goes first, then the readers, then the
// directory they point into. Keep page last: it reads those files for as long as it is live.
class DeviceLabTest : public AppModelFixture {
protected:
    DeviceLabTest()
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {},
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr,
                          fixedDevice()) {
        // Both roots must be set before open(), because the page receives the readers when it is
        // constructed.
        readers.roots = {system.path() / "proc", system.path() / "sys"};
        // Short intervals make a rewritten file show up quickly, well inside the 30 second limit
        // of waitUntil.
        readers.tickMilliseconds = 20;
        readers.thermalInterval = 0.01;
        // 8388608 kB available is 8 × 1024 × 1024 kB, which the tile shows as "8.0 GB".
        write(readers.roots.proc / "meminfo",
              "MemTotal:       16777216 kB\nMemFree:          1000 kB\nMemAvailable:    8388608 "
              "kB\n");
        // The process figure is the sum of the two resident counts: 2048 kB + 1024 kB = 3072 kB,
        // shown as "3 MB".
        write(readers.roots.proc / "self" / "status",
              "Name:\tzorva\nRssAnon:\t  2048 kB\nRssShmem:\t  1024 kB\n");
        // Starts well under both trip points, so a page opens in the nominal state.
        heat(40000);
    }

    // Replaces a fake system file in one step and creates missing parent folders, so a test can
    // add a file that did not exist at the start.
    static void write(const fs::path &path, const std::string &contents) {
        fs::create_directories(path.parent_path());
        // Beside and renamed, so that a reader never sees half a file.
        const fs::path beside = path.string() + ".new";
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // flushed before the rename.
        std::ofstream(beside, std::ios::binary | std::ios::trunc) << contents;
        fs::rename(beside, path);
    }
    // Takes thousandths of a degree: 40000 is 40 °C. The passive trip point sits at 85 °C and the
    // hot one at 95 °C. The temperature is written last, so on the first call the trip points are
    // in place before there is a reading to compare with them.
    void heat(std::int64_t milliCelsius) const {
        const fs::path zone = readers.roots.sys / "class" / "thermal" / "thermal_zone0";
        write(zone / "trip_point_0_type", "passive\n");
        write(zone / "trip_point_0_temp", "85000\n");
        write(zone / "trip_point_1_type", "hot\n");
        write(zone / "trip_point_1_temp", "95000\n");
        write(zone / "temp", std::to_string(milliCelsius) + "\n");
    }

    // Kept apart from the constructor so that a test can fill the store or load models before the
    // page makes its first read.
    void open() {
        page = std::make_unique<DeviceLabView>(*model, readers);
        page->resize(700, 2000);
        page->show();
    }

    // Finds a row by its accessible name and skips hidden ones, so a null result means either that
    // the row is absent or that it is not on screen.
    [[nodiscard]] FactRow *fact(const QString &label) const {
        for (auto *row : page->findChildren<FactRow *>()) {
            if (row->accessibleName() == label && row->isVisible()) {
                return row;
            }
        }
        return nullptr;
    }
    // Gives an empty string when the row is missing, which lets a wait poll it before the row
    // appears.
    [[nodiscard]] QString value(const QString &label) const {
        FactRow *row = fact(label);
        return row ? row->valueLabel()->text() : QString();
    }
    // Unlike fact(), this does not look at visibility: a tile counts as found even while it is
    // hidden.
    [[nodiscard]] design::MetricTile *tile(const QString &label) const {
        for (auto *shown : page->findChildren<design::MetricTile *>()) {
            if (shown->accessibleName() == label) {
                return shown;
            }
        }
        return nullptr;
    }
    [[nodiscard]] design::ZorvaBadge *thermalBadge() const {
        return page->findChild<design::ZorvaBadge *>(QStringLiteral("device-thermal-badge"));
    }
    // The rows share one object name, and only the visible ones count, so a row that is kept but
    // hidden does not look like a loaded model.
    [[nodiscard]] int inMemoryRows() const {
        int rows = 0;
        for (auto *row : page->findChildren<FactRow *>(QStringLiteral("device-in-memory"))) {
            rows += row->isVisible() ? 1 : 0;
        }
        return rows;
    }
    // Reads from the model and not from the page, so it still works after page.reset().
    [[nodiscard]] std::optional<QString> toast() const {
        return model->toast() ? std::optional(model->toast()->text) : std::nullopt;
    }

    persistence::testing::TemporaryDirectory system;
    DeviceReaders readers;
    std::unique_ptr<DeviceLabView> page;
};

TEST_F(DeviceLabTest, LiveFiguresComeAfterBothRefreshesAndFollowTheSystem) {
    open();
    // The device facts are checked without a wait: they must be on the page as soon as it opens.
    EXPECT_EQ(value(QStringLiteral("Model")), QStringLiteral("Test-CPU-9000"));
    EXPECT_EQ(value(QStringLiteral("System")), QStringLiteral("Linux 6.1.0"));
    EXPECT_EQ(value(QStringLiteral("Physical memory")), QStringLiteral("16.0 GB"));
    // No platform_profile file has been written yet, and a missing file must read as "Off".
    EXPECT_EQ(value(QStringLiteral("Low Power Mode")), QStringLiteral("Off"));
    ASSERT_NE(tile(QStringLiteral("Zorva CPU runtime active")), nullptr);
    // The runtime figures arrive asynchronously. Once they are present, the checks below can read
    // the tiles directly.
    ASSERT_TRUE(waitUntil([&] { return page->controller().state().mlx.has_value(); }));
    // The first pass comes after the storage read.
    EXPECT_TRUE(page->controller().state().storage.has_value());
    EXPECT_TRUE(tile(QStringLiteral("Zorva CPU runtime peak"))->value().has_value());
    EXPECT_EQ(tile(QStringLiteral("Available to Zorva"))->value(), QStringLiteral("8.0 GB"));
    EXPECT_EQ(tile(QStringLiteral("Used by Zorva"))->value(), QStringLiteral("3 MB"));
    // The pointer is kept because the same note must become visible later, when the available
    // memory can no longer be read.
    auto *note = page->findChild<design::ZorvaText *>(QStringLiteral("device-memory-note"));
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("device-loaded"))->isVisible());
    EXPECT_EQ(value(QStringLiteral("Attachments")), QStringLiteral("0 KB"));
    EXPECT_EQ(fact(QStringLiteral("Attachments"))->sourceText()->text(), QStringLiteral("0 files"));
    EXPECT_EQ(fact(QStringLiteral("Downloaded models"))->sourceText()->text(),
              QStringLiteral("0 installed"));
    EXPECT_NE(fact(QStringLiteral("Free on this computer")), nullptr);

    // The file appears for the first time while the page is open, so this also covers a profile
    // that was absent at the start.
    write(readers.roots.sys / "firmware" / "acpi" / "platform_profile", "low-power\n");
    ASSERT_TRUE(
        waitUntil([&] { return value(QStringLiteral("Low Power Mode")) == QStringLiteral("On"); }));
    // Dropping the MemAvailable line must clear the tile's value and bring up the note, not leave
    // the old 8.0 GB standing.
    write(readers.roots.proc / "meminfo", "MemTotal:       16777216 kB\n");
    ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }));
    EXPECT_FALSE(tile(QStringLiteral("Available to Zorva"))->value().has_value());

    struct Step {
        std::int64_t temperature;
        const char *badge;
        design::ZorvaBadge::Tone tone;
    };
    // With trip points at 85 and 95 °C, 90 °C lies between them and gives "Serious", while 97 °C
    // is past the hot one and gives "Critical". 80 °C is 5 degrees short of the passive point and
    // already gives "Fair". The last step goes back to 40 °C to show that the badge also falls
    // again.
    for (const Step &step : {Step{80000, "Fair", design::ZorvaBadge::Tone::neutral},
                             Step{90000, "Serious", design::ZorvaBadge::Tone::warning},
                             Step{97000, "Critical", design::ZorvaBadge::Tone::danger},
                             Step{40000, "Nominal", design::ZorvaBadge::Tone::success}}) {
        heat(step.temperature);
        // The badge is looked up on each poll and may be null, so no pointer is held across an
        // update.
        ASSERT_TRUE(waitUntil([&] {
            return thermalBadge() != nullptr &&
                   thermalBadge()->text() == QString::fromUtf8(step.badge);
        })) << step.badge;
        EXPECT_EQ(thermalBadge()->tone(), step.tone);
    }
    // The loop ended at 40 °C, so the spoken description must have followed the badge back to
    // nominal.
    EXPECT_EQ(
        page->findChild<QWidget *>(QStringLiteral("device-thermal-state"))->accessibleDescription(),
        QStringLiteral("nominal"));

    // Hiding must stop the live readings at once, whereas resuming after show() is given time to
    // happen.
    page->hide();
    EXPECT_FALSE(page->controller().isLive());
    page->show();
    EXPECT_TRUE(waitUntil([&] { return page->controller().isLive(); }));
}

TEST_F(DeviceLabTest, CompactionReturnsTheFreedBytesThenNothingAndOutlivesThePage) {
    // Twenty memories of about 200,000 characters come to roughly 4 MB, enough for the compaction
    // to have something to return once they are deleted.
    const std::string big(200'000, 'x');
    std::vector<std::string> ids;
    for (int index = 0; index < 20; ++index) {
        ids.push_back(persistence::addMemory(*store, big + std::to_string(index), std::nullopt,
                                             persistence::MemoryEnabled::yes,
                                             persistence::MemoryOrigin::user, std::nullopt,
                                             std::nullopt, core::now())
                          .id);
    }
    for (const auto &id : ids) {
        persistence::deleteMemory(*store, id);
    }
    open();
    // Waits for the first storage read, so that the figure compared after the compaction is a
    // later one.
    ASSERT_TRUE(waitUntil([&] { return page->controller().state().storage.has_value(); }));
    auto *compact = page->findChild<QAbstractButton *>(QStringLiteral("device-compact"));
    QTest::mouseClick(compact, Qt::LeftButton);
    // Checked straight after the click with no wait: the button must lock before the work ends, or
    // a second click could start another compaction.
    EXPECT_FALSE(compact->isEnabled());
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("device-compact-progress"))->isVisible());
    ASSERT_TRUE(waitUntil([&] { return toast().has_value(); }));
    EXPECT_TRUE(toast()->endsWith(QStringLiteral(" returned to the system")))
        << toast()->toStdString();
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    // Read again after the compaction, before the toast.
    EXPECT_EQ(value(QStringLiteral("Database")),
              formattedByteCount(persistence::storageUsage(*store).databaseBytes));
    EXPECT_TRUE(compact->isEnabled());

    // The old toast has to go first, otherwise the next wait would succeed at once on the message
    // from the first run.
    model->setToast(std::nullopt);
    QTest::mouseClick(compact, Qt::LeftButton);
    // The page is destroyed while the compaction is still unreported. Its toast must reach the
    // model all the same, and with nothing left to free it has the other wording.
    page.reset();
    ASSERT_TRUE(waitUntil([&] { return toast().has_value(); }));
    EXPECT_EQ(toast(), QStringLiteral("The database was already compact"));
}

TEST_F(DeviceLabTest, ACompactionThatFindsTheStoreHeldFailsWithItsToast) {
    open();
    ASSERT_TRUE(waitUntil([&] { return page->controller().state().storage.has_value(); }));
    // A copy, not a reference, because the controller's state may change during the failed attempt
    // and the two are compared at the end.
    const StorageInfo before = *page->controller().state().storage;
    auto *compact = page->findChild<QAbstractButton *>(QStringLiteral("device-compact"));
    {
        // Another connection holds the write lock past the store's busy timeout.
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // BEGIN IMMEDIATE takes SQLite's write lock straight away, without needing a write first.
        // The lock is kept until the toast has arrived, so the compaction cannot slip through in
        // between.
        other.execute("BEGIN IMMEDIATE");
        QTest::mouseClick(compact, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return toast().has_value(); }));
        other.execute("COMMIT");
    }
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(toast()->isEmpty());
    EXPECT_TRUE(compact->isEnabled());
    // A failed compaction must leave the figures as they were and the button usable for another
    // try.
    EXPECT_EQ(page->controller().state().storage, before);
}

TEST_F(DeviceLabTest, UnloadingEmptiesMemoryAndToastsAfterThePageHasGone) {
    // The local runtime has to be started before engine() is dereferenced on the next line.
    await(model->local().start(model->library()));
    local::LocalEngine &engine = *model->local().engine();
    // Two small models are written to disk and loaded before the page opens, so its first list
    // must already hold two rows.
    for (const char *id : {"tiny-a", "tiny-b"}) {
        const fs::path folder = data / id;
        local::testing::writeTinyModel(folder, local::testing::tinyModel("qwen3-q8"));
        local::testing::writeScriptedTokenizer(folder, local::testing::scriptedTemplate());
        (void)engine.load(id, folder, std::nullopt, true);
    }
    open();
    ASSERT_TRUE(waitUntil([&] { return inMemoryRows() == 2; }));
    std::vector<QString> names;
    for (auto *row : page->findChildren<FactRow *>(QStringLiteral("device-in-memory"))) {
        names.push_back(row->valueLabel()->text());
    }
    EXPECT_EQ(names.size(), 2U);
    auto *unload = page->findChild<QAbstractButton *>(QStringLiteral("device-unload"));
    ASSERT_TRUE(unload->isVisible());
    QTest::mouseClick(unload, Qt::LeftButton);
    // Locked at once, as with compaction, so one click cannot turn into two unloads.
    EXPECT_FALSE(unload->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return toast().has_value(); }));
    EXPECT_EQ(toast(), QStringLiteral("Models unloaded from memory"));
    // The rows are waited for separately, because the toast does not promise that the page has
    // refreshed its list yet.
    ASSERT_TRUE(waitUntil([&] { return inMemoryRows() == 0; }));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("device-loaded"))->isVisible());
    EXPECT_TRUE(engine.snapshot().loaded.empty());

    (void)engine.load("tiny-a", data / "tiny-a", std::nullopt, true);
    // The model was loaded behind the open page, so the row appears only if the page follows the
    // engine by itself.
    ASSERT_TRUE(waitUntil([&] { return inMemoryRows() == 1; }));
    model->setToast(std::nullopt);
    QTest::mouseClick(unload, Qt::LeftButton);
    // Closing the page here must cancel neither the unload nor its toast, and the engine must
    // really end up empty.
    page.reset();
    ASSERT_TRUE(waitUntil([&] { return toast().has_value(); }));
    EXPECT_EQ(toast(), QStringLiteral("Models unloaded from memory"));
    EXPECT_TRUE(engine.snapshot().loaded.empty());
}

} // namespace deviceLabTests
} // namespace
} // namespace zorva::ui::testing
