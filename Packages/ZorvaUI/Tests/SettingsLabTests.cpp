// The settings page on the application model: the defaults read once and stored as the last
// value shown, rows of the wrong shape left as they are, a failed read offered again, the routing
// card's reads and choices, the appearance, and the app lock through PAM on private
// configurations, typed into its dialog, cancelled, and cut short by locking the application.

#include "AppModelFixture.hpp"
#include "PamTestSupport.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Lab/SettingsLab/LockPasswordDialog.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Shared/LatestWrites.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace settingsLabTests {

// Runs the event loop while it polls, which lets results queued for this thread arrive. It gives
// up after 30 seconds and returns false, so callers assert on the result.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Reads the row's raw text rather than a decoded value, so a test can tell an untouched row from
// one rewritten with the same meaning. No row gives nullopt.
std::optional<std::string> stored(const persistence::ZorvaStore &store, std::string_view key) {
    return persistence::detail::settingText(store, key);
}

// Runs the real page on the fixture's model and store. A test prepares rows first, opens the page,
// acts through its widgets or its controller, and calls drainWrites() before it looks at the
// store, because reads and writes run on a serial lane in the background.
class SettingsLabTest : public AppModelFixture {
protected:
    // The new page is built before the assignment destroys an old one, so tests that open several
    // reset the page between rounds. It is shown because shown() counts only visible widgets.
    void open(PamService service = {}) {
        page = std::make_unique<SettingsLabView>(*model, nullptr, std::move(service));
        page->resize(600, 1400);
        page->show();
    }
    // The editor exists only once the defaults have been read, so its appearance marks the end of
    // loading. A failed assertion here leaves this helper, not the calling test.
    void openLoaded(PamService service = {}) {
        open(std::move(service));
        ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    }

    // Returns once every write queued on the serial lane before it has run.
    void drainWrites() {
        bool drained = false;
        // The job itself does nothing. Its callback arrives through the event loop, and by then
        // the jobs queued earlier on the lane are done.
        model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                        [&](JobResult<bool> &) { drained = true; });
        ASSERT_TRUE(waitUntil([&] { return drained; }));
    }

    [[nodiscard]] const SettingsLabState &state() const { return page->controller().state(); }
    // A missing widget and a hidden one both give null, so tests need not care whether the page
    // removes a part or hides it.
    [[nodiscard]] QWidget *shown(const char *name) const {
        auto *widget = page->findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible() ? widget : nullptr;
    }
    // Absent means that no notice is visible, which is different from a visible notice with empty
    // text.
    [[nodiscard]] std::optional<QString> lockNoticeShown() const {
        if (shown("settings-lock-message") == nullptr) {
            return std::nullopt;
        }
        return page->findChild<QWidget *>(QStringLiteral("settings-lock-message"))
            ->findChild<design::ZorvaText *>()
            ->text();
    }

    // Turns the switch and answers the dialog with `password`.
    void changeLock(const std::string &password) {
        QTest::mouseClick(page->lockSwitch(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->lockDialog() != nullptr; }));
        QLineEdit *field = page->lockDialog()->field();
        QTest::keyClicks(field, QString::fromStdString(password));
        // This only submits the password. The check is still to come, so callers wait for
        // lockSettled() or look at the busy state. An empty password types nothing and is
        // submitted all the same.
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Asks for both the state and the widget, so a change counts as finished only when the user
    // could start the next one.
    [[nodiscard]] bool lockSettled() const {
        return !state().lockBusy && page->lockSwitch()->isEnabled();
    }

    // As a member of the derived fixture it is destroyed before the members of AppModelFixture,
    // and so before the model it refers to.
    std::unique_ptr<SettingsLabView> page;
};

// ---- Defaults ----

struct StoredDefaultsCase {
    const char *name;
    // The row's text; absent for no row.
    std::optional<std::string> row;
    // What the editor must open with. An empty value is expected wherever the row is absent or
    // cannot be used.
    core::GenerationParameters shown;
};

// Equals the JSON of the "stored" row below field by field, so the two have to change together.
core::GenerationParameters warm() {
    core::GenerationParameters parameters;
    parameters.temperature = 1.25;
    parameters.maxOutputTokens = 2048;
    parameters.reasoning = core::ReasoningEffort::high;
    return parameters;
}

// What the editor opens with, and the row left as it was until the user changes a value.
TEST_F(SettingsLabTest, StoredDefaultsOpenTheEditorAndNothingIsWrittenUntilAChange) {
    // Each unusable row is refused as a whole. In "withoutStop" the temperature 1.25 would be
    // fine, but the missing stop list makes the editor open empty; 7 lies outside the range, and
    // 1e300 fits no 64-bit integer.
    const StoredDefaultsCase cases[] = {
        {"noRow", std::nullopt, {}},
        {"stored", R"({"maxOutputTokens":2048,"reasoning":"high","stop":[],"temperature":1.25})",
         warm()},
        {"withoutStop", R"({"temperature":1.25})", {}},
        {"aString", R"("warm")", {}},
        {"notJSON", "{temperature", {}},
        {"wrongFieldType", R"({"stop":[],"temperature":"hot"})", {}},
        {"outOfRange", R"({"stop":[],"temperature":7})", {}},
        {"hugeLimit", R"({"maxOutputTokens":1e300,"stop":[]})", {}},
        {"wrongCase", R"({"reasoning":"High","stop":[]})", {}},
    };
    for (const StoredDefaultsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all rounds, so the previous row goes first. The new one is
        // written as raw text, which is how broken JSON can get in at all.
        persistence::setSetting(*store, settingsKeys::defaults, std::nullopt);
        if (c.row) {
            persistence::detail::writeSettingText(*store, settingsKeys::defaults, *c.row);
        }
        openLoaded();
        EXPECT_EQ(page->editor()->parameters(), c.shown);
        EXPECT_EQ(shown("settings-defaults-error"), nullptr);
        // A write queued by merely opening the page would have landed after this, so the
        // comparison below would show it. The text must be identical, even for rows that could not
        // be read.
        drainWrites();
        EXPECT_EQ(stored(*store, settingsKeys::defaults), c.row);

        // Stands for the user's first change. It flips the temperature: the "stored" case goes
        // from 1.25 to off, the cases that opened empty go from off to on.
        page->editor()->temperatureToggle()->click();
        drainWrites();
        const auto written =
            persistence::setting<core::GenerationParameters>(*store, settingsKeys::defaults);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, page->editor()->parameters());
        EXPECT_EQ(written->temperature.has_value(), !c.shown.temperature.has_value());
        page.reset();
    }
}

// A read that fails shows the error with "Try again" and no editor, so nothing can overwrite
// the stored row; once the table answers again, the retry opens the stored values.
TEST_F(SettingsLabTest, AFailedReadOffersTryAgainAndNeverWritesOverTheRow) {
    persistence::setSetting(*store, settingsKeys::defaults, warm());
    const auto before = stored(*store, settingsKeys::defaults);
    // With the table renamed, the read fails while the row itself stays intact, so it can be
    // compared once the name is back.
    store->write(
        [](persistence::Database &db) { db.execute("ALTER TABLE setting RENAME TO settingAway"); });
    open();
    ASSERT_TRUE(waitUntil([&] { return shown("settings-defaults-error") != nullptr; }));
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_FALSE(state().defaultsLoaded);
    EXPECT_EQ(shown("settings-defaults-loading"), nullptr);
    // A change before a successful read is not saved.
    page->controller().setDefaults(core::GenerationParameters{});

    store->write(
        [](persistence::Database &db) { db.execute("ALTER TABLE settingAway RENAME TO setting"); });
    auto *notice = page->findChild<design::NoticeCard *>(QStringLiteral("settings-defaults-error"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(notice->actionButton(), nullptr);
    QTest::mouseClick(notice->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    EXPECT_EQ(page->editor()->parameters(), warm());
    EXPECT_EQ(shown("settings-defaults-error"), nullptr);
    drainWrites();
    EXPECT_EQ(stored(*store, settingsKeys::defaults), before);
}

// A slider dragged through many values: the value stored last is the one shown last.
TEST_F(SettingsLabTest, ADragStoresTheLastValueShown) {
    openLoaded();
    ParameterEditor &editor = *page->editor();
    editor.temperatureToggle()->click();
    // Sends 41 values from 0 to 40 * 0.05 = 2.0 without running the event loop in between, so
    // changes pile up faster than their results can be reported. Intermediate values may be
    // skipped, the last one may not.
    for (int step = 0; step <= 40; ++step) {
        page->controller().setDefaults(
            ParameterEditor::withTemperature(editor.parameters(), step * 0.05));
    }
    drainWrites();
    const auto written =
        persistence::setting<core::GenerationParameters>(*store, settingsKeys::defaults);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, state().defaults);
    // A missing temperature turns into -1, which cannot equal 2.0, so it fails the check too.
    EXPECT_DOUBLE_EQ(written->temperature.value_or(-1), 2.0);
}

// A write still queued when the data is erased does not bring its row back.
TEST_F(SettingsLabTest, WritesStillQueuedAtAnEraseAreDropped) {
    openLoaded();
    std::promise<void> gate;
    // If something leaves the test early, the job would wait on the gate forever and block the
    // lane. The guard opens the gate in that case.
    auto release = qScopeGuard([&] { gate.set_value(); });
    model->jobs().runSerially<bool>(
        [opened = gate.get_future().share()](std::stop_token) {
            opened.wait();
            return true;
        },
        [](JobResult<bool> &) {});
    page->controller().setDefaults(warm());
    page->controller().chooseRouting(core::RoutingMode::balanced);
    // The lane is still held by the job above, so neither write can have started when the queue is
    // dropped.
    LatestWrites::of(*model).dropQueued();
    // The guard is dismissed before the gate is opened by hand, because setting a promise twice
    // throws.
    release.dismiss();
    gate.set_value();
    drainWrites();
    EXPECT_EQ(stored(*store, settingsKeys::defaults), std::nullopt);
    EXPECT_EQ(stored(*store, settingsKeys::routing), std::nullopt);
    // What is written afterwards lands.
    page->controller().chooseRouting(core::RoutingMode::costOptimized);
    // The new value has a different text from the dropped one, so finding it proves that the later
    // write landed. Enumerations are stored as JSON strings, hence the quotes.
    drainWrites();
    EXPECT_EQ(stored(*store, settingsKeys::routing),
              std::optional<std::string>("\"costOptimized\""));
}

TEST_F(SettingsLabTest, AFailedSaveToastsAndKeepsTheEditedValue) {
    openLoaded();
    // The trigger makes SQLite refuse an insert of this one key and leaves other settings alone.
    // Its message is the text the toast has to contain.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuseDefaults BEFORE INSERT ON setting "
                   "WHEN NEW.key = 'chat.defaultParameters' BEGIN "
                   "SELECT RAISE(ABORT, 'the disk is full'); END");
    });
    page->controller().setDefaults(warm());
    ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_TRUE(model->toast()->text.contains(QStringLiteral("the disk is full")));
    // The editor keeps what the user chose although the store has no row, so the failed save does
    // not throw the edit away.
    EXPECT_EQ(page->editor()->parameters(), warm());
    EXPECT_EQ(stored(*store, settingsKeys::defaults), std::nullopt);
}

// ---- Routing and the on-device profile ----

TEST_F(SettingsLabTest, AStoredRoutingModeShowsAsItselfOrManual) {
    // Manual is the answer for anything that is not the exact JSON string of a mode. Case matters,
    // and the last row lacks the quotes that would make it JSON.
    const struct {
        const char *name;
        std::optional<std::string> row;
        core::RoutingMode shown;
    } cases[] = {
        {"noRow", std::nullopt, core::RoutingMode::manual},
        {"balanced", R"("balanced")", core::RoutingMode::balanced},
        {"localOnly", R"("localOnly")", core::RoutingMode::localOnly},
        {"wrongCase", R"("Balanced")", core::RoutingMode::manual},
        {"unknown", R"("fastest")", core::RoutingMode::manual},
        {"aNumber", "3", core::RoutingMode::manual},
        {"notJSON", "balanced", core::RoutingMode::manual},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        persistence::setSetting(*store, settingsKeys::routing, std::nullopt);
        if (c.row) {
            persistence::detail::writeSettingText(*store, settingsKeys::routing, *c.row);
        }
        openLoaded();
        drainWrites();
        EXPECT_EQ(state().defaultRouting, c.shown);
        // The picker's index is the numeric value of the mode, so its entries must stay in the
        // order of the enumeration.
        EXPECT_EQ(page->routingPicker()->currentIndex(), static_cast<int>(c.shown));
        // A row that could not be understood is left as it was, although the page shows manual for
        // it.
        EXPECT_EQ(stored(*store, settingsKeys::routing), c.row);
        page.reset();
    }
}

TEST_F(SettingsLabTest, ChoicesAreStoredAndTheProfileComesFromTheEngine) {
    // The store says performance and the engine says efficiency, so the profile shown tells which
    // of the two the page reads.
    persistence::setSetting(*store, settingsKeys::profile, local::InferenceProfile::performance);
    const auto engine = model->local().engine();
    ASSERT_NE(engine, nullptr);
    engine->setInferenceProfile(local::InferenceProfile::efficiency);
    openLoaded();
    ASSERT_TRUE(waitUntil([&] { return state().profile == local::InferenceProfile::efficiency; }));
    EXPECT_EQ(page->profilePicker()->currentText(),
              QString::fromUtf8(local::title(local::InferenceProfile::efficiency).data()));

    page->controller().chooseRouting(core::RoutingMode::performanceOptimized);
    page->controller().chooseProfile(local::InferenceProfile::adaptive);
    // Checked before the lane is drained: the picker follows the choice at once and does not wait
    // for the store.
    EXPECT_EQ(page->routingPicker()->currentIndex(),
              static_cast<int>(core::RoutingMode::performanceOptimized));
    drainWrites();
    EXPECT_EQ(persistence::setting<core::RoutingMode>(*store, settingsKeys::routing),
              core::RoutingMode::performanceOptimized);
    EXPECT_EQ(persistence::setting<local::InferenceProfile>(*store, settingsKeys::profile),
              local::InferenceProfile::adaptive);
    // Choosing a profile has to reach the engine as well as the store.
    EXPECT_EQ(engine->currentInferenceProfile(), local::InferenceProfile::adaptive);

    // Shown again, the card reads the engine again.
    engine->setInferenceProfile(local::InferenceProfile::balanced);
    // Hiding and showing the page is what triggers the new read. The routing chosen earlier must
    // survive it.
    page->hide();
    page->show();
    ASSERT_TRUE(waitUntil([&] { return state().profile == local::InferenceProfile::balanced; }));
    EXPECT_EQ(state().defaultRouting, core::RoutingMode::performanceOptimized);
}

// Tests both directions: a click on a segment changes the model and the stored row, and a change
// made on the model moves the control.
TEST_F(SettingsLabTest, TheAppearanceControlFollowsAndSetsTheModel) {
    openLoaded();
    design::SegmentedControl &control = *page->appearanceControl();
    ASSERT_EQ(control.count(), 3);
    EXPECT_EQ(control.segment(0)->text(), QStringLiteral("System"));
    EXPECT_EQ(control.segment(1)->text(), QStringLiteral("Light"));
    EXPECT_EQ(control.segment(2)->text(), QStringLiteral("Dark"));
    EXPECT_EQ(control.current(), 0);
    QTest::mouseClick(control.segment(2), Qt::LeftButton);
    EXPECT_EQ(model->appearance(), design::ColorScheme::dark);
    drainWrites();
    EXPECT_EQ(stored(*store, "appearance"), std::optional<std::string>("\"dark\""));
    QTest::mouseClick(control.segment(0), Qt::LeftButton);
    // System is stored as a value of its own, while the model expresses it as having no fixed
    // scheme.
    EXPECT_EQ(model->appearance(), std::nullopt);
    drainWrites();
    EXPECT_EQ(stored(*store, "appearance"), std::optional<std::string>("\"system\""));
    model->setAppearance(design::ColorScheme::light);
    EXPECT_EQ(control.current(), 1);
}

// ---- The app lock ----

TEST_F(SettingsLabTest, TurningTheLockOnFollowsTheLoginCheck) {
    // The cases give the login rules, the password typed, and what must follow. A login that
    // succeeds without ever asking for a password does not turn the lock on and has its own
    // notice; a denial, a wrong password and a missing module share the failure notice.
    const struct {
        const char *name;
        std::string rules;
        std::string password;
        // The notice under the switch afterwards; absent for none.
        std::optional<QString> notice;
        bool enabled;
    } cases[] = {
        {"rightPassword", testing::checkedRules, testing::rightPassword, std::nullopt, true},
        {"wrongPassword", testing::checkedRules, "wrong", lockFailureNotice(), false},
        {"permitWithoutAsking", testing::permitRules, "", noPasswordNotice(), false},
        {"deny", testing::denyRules, testing::rightPassword, lockFailureNotice(), false},
        {"denyBehindDelay", testing::delayedDenyRules(50'000), "wrong", lockFailureNotice(), false},
        {"missingModule", testing::missingModuleRules, testing::rightPassword, lockFailureNotice(),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The model and the store outlive a round, so a lock turned on by the previous case has to
        // be undone in both.
        model->setAppLockEnabled(false);
        persistence::setSetting(*store, settingsKeys::appLock, std::nullopt);
        const PamConfig config(c.rules);
        openLoaded(config.service());
        changeLock(c.password);
        ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
        drainWrites();
        EXPECT_EQ(model->appLockEnabled(), c.enabled);
        EXPECT_EQ(page->lockSwitch()->isChecked(), c.enabled);
        EXPECT_EQ(lockNoticeShown(), c.notice);
        // A refused change leaves no row at all, not a stored false.
        EXPECT_EQ(persistence::setting<bool>(*store, settingsKeys::appLock),
                  c.enabled ? std::optional(true) : std::nullopt);
        // A failed check is reported under the switch only; toasts are for failures to store.
        EXPECT_FALSE(model->toast().has_value());
        // The page goes before this round's configuration leaves its scope.
        page.reset();
    }
}

TEST_F(SettingsLabTest, TurningTheLockOffAsksAgainWithItsReason) {
    const PamConfig config(testing::checkedRules);
    // The stored row and the model are set to agree before the page opens, as if the lock had been
    // turned on earlier.
    persistence::setSetting(*store, settingsKeys::appLock, true);
    model->setAppLockEnabled(true);
    openLoaded(config.service());
    EXPECT_TRUE(page->lockSwitch()->isChecked());
    // The state it already has starts nothing.
    page->controller().setLock(true);
    EXPECT_EQ(page->lockDialog(), nullptr);

    QTest::mouseClick(page->lockSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->lockDialog() != nullptr; }));
    EXPECT_EQ(page->lockDialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(page->lockDialog()->windowTitle(), QStringLiteral("Turn off the app lock"));
    // The switch shows the lock until the change has succeeded.
    EXPECT_TRUE(page->lockSwitch()->isChecked());
    // A second change while one runs returns at once.
    page->controller().setLock(false);
    EXPECT_TRUE(state().lockBusy);

    QTest::keyClicks(page->lockDialog()->field(), QStringLiteral("wrong"));
    QTest::keyClick(page->lockDialog()->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
    // A wrong password must leave the lock on, so failing the check is no way to turn it off.
    EXPECT_TRUE(model->appLockEnabled());
    EXPECT_EQ(lockNoticeShown(), lockFailureNotice());

    changeLock(testing::rightPassword);
    // The earlier notice goes when the next change starts.
    EXPECT_EQ(lockNoticeShown(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_FALSE(page->lockSwitch()->isChecked());
    drainWrites();
    // Turning the lock off stores an explicit false, unlike a lock that was never turned on, which
    // has no row.
    EXPECT_EQ(persistence::setting<bool>(*store, settingsKeys::appLock), false);
}

TEST_F(SettingsLabTest, CancellingTheDialogChangesNothingAndShowsNothing) {
    const PamConfig config(testing::checkedRules);
    openLoaded(config.service());
    // Produces a notice first, so that the end of the test can show that a cancelled attempt
    // clears it and adds none.
    changeLock("wrong");
    ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
    ASSERT_EQ(lockNoticeShown(), lockFailureNotice());

    QTest::mouseClick(page->lockSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->lockDialog() != nullptr; }));
    // The right password is in the field when the dialog is cancelled, so the lock stays off
    // because of the cancelling and not because of a failed check.
    QTest::keyClicks(page->lockDialog()->field(), QString::fromStdString(testing::rightPassword));
    auto *cancel =
        page->lockDialog()->findChild<QPushButton *>(QStringLiteral("settings-lock-cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->lockDialog() == nullptr; }));
    // Checked without waiting: when the dialog is gone, the change must already be over and the
    // switch usable.
    EXPECT_TRUE(lockSettled());
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_EQ(lockNoticeShown(), std::nullopt);
    EXPECT_FALSE(model->toast().has_value());
}

// Locking the application meanwhile cancels the change as the system would: silently, the
// dialog closed or the check stopped.
TEST_F(SettingsLabTest, LockingTheAppMeanwhileEndsTheChangeSilently) {
    // The delay is 12,000 times the one in the table of login checks, so a check that ends here
    // was stopped and did not run out by itself.
    const PamConfig config(testing::delayedDenyRules(600'000'000));
    openLoaded(config.service());
    // The first half locks the application while the dialog is still open, before any check has
    // begun; the second half does it while the check is running.
    QTest::mouseClick(page->lockSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->lockDialog() != nullptr; }));
    model->setIsLocked(true);
    ASSERT_TRUE(waitUntil([&] { return page->lockDialog() == nullptr; }));
    EXPECT_TRUE(lockSettled());
    // Unlocked again, so that the second attempt can open its dialog.
    model->setIsLocked(false);

    changeLock("wrong");
    // The check waits out the failure delay until the lock stops it.
    ASSERT_TRUE(waitUntil([&] { return config.checkerParent().has_value(); }));
    EXPECT_TRUE(state().lockBusy);
    model->setIsLocked(true);
    ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_EQ(lockNoticeShown(), std::nullopt);
    EXPECT_FALSE(model->toast().has_value());
    // The state alone could settle while the program lingers, so the process is checked as well.
    EXPECT_TRUE(testing::processGone(config.checkerParent()->pid));
}

TEST_F(SettingsLabTest, AFailedStoreAfterTheCheckToastsAndKeepsTheLockOff) {
    const PamConfig config(testing::checkedRules);
    openLoaded(config.service());
    // The password is right and the check passes, so the refused insert is the only thing that can
    // fail.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuseLock BEFORE INSERT ON setting "
                   "WHEN NEW.key = 'privacy.appLock' BEGIN "
                   "SELECT RAISE(ABORT, 'the disk is full'); END");
    });
    changeLock(testing::rightPassword);
    ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    // The toast and the end of the change are awaited separately, so the test does not depend on
    // which comes first.
    ASSERT_TRUE(waitUntil([&] { return lockSettled(); }));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_TRUE(model->toast()->text.contains(QStringLiteral("the disk is full")));
    // Passing the check is not enough: while the row cannot be stored, both the model and the
    // switch stay off, so they agree with what the next start would read.
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_FALSE(page->lockSwitch()->isChecked());
    EXPECT_EQ(lockNoticeShown(), std::nullopt);
}

// A page that goes while its check runs stops the check program and reaps it.
TEST_F(SettingsLabTest, LeavingThePageStopsTheCheck) {
    const PamConfig config(testing::delayedDenyRules(600'000'000));
    openLoaded(config.service());
    changeLock("wrong");
    // Waits until the check program has really started; otherwise the page could go before there
    // is anything to stop.
    ASSERT_TRUE(waitUntil([&] { return config.checkerParent().has_value(); }));
    // Destroying the page has to stop and reap the program before it returns, because the next
    // line looks for the process without waiting.
    page.reset();
    EXPECT_TRUE(testing::processGone(config.checkerParent()->pid));
    EXPECT_FALSE(model->appLockEnabled());
}

} // namespace settingsLabTests
} // namespace
} // namespace zorva::ui::testing
