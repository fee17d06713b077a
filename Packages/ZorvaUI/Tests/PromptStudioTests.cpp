/*
 * Drives the prompt studio's pages, sheets and controllers against a real store, with trial runs
 * answered by the scripted provider. Tests act through widgets or controllers, wait with the event
 * loop running, then check the page, the toast and what the store holds. Failures and delays are
 * made in the database itself: a trigger refuses a write, a renamed table breaks a read, and a
 * second connection holds the write lock. TemplateEditorTest builds on the common fixture and adds
 * the opening of an editor page. Since reads and writes end later than the calls that start them,
 * their results are waited for and not checked at once.
 */
#include "AppModelFixture.hpp"
#include "PromptStudioTestSupport.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorController.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioField.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsSheet.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace promptStudioTests {

using namespace std::chrono_literals;

// Processes events until the condition holds, for at most 30 seconds. The limit is shorter than
// the provider's own 60 seconds, so a wait for a stopped run cannot succeed merely because a held
// stream timed out.
bool eventually(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The wire holder is the first base, so that `wire` exists when the fixture's constructor is given
// the resolver.
class PromptStudioTest : protected StudioWireHolder, public AppModelFixture {
protected:
    PromptStudioTest()
        : AppModelFixture(studioResolve()) {
        // The models are on offer from the start, so an editor opened by a test can choose one
        // without further preparation.
        keyed(true);
    }

    void keyed(bool hasKey) { offerStudioModels(*model, hasKey); }

    // Writes directly to the store, past the page's controllers. Without an id each call creates a
    // new template at version 1, even when the name is already in use.
    persistence::PromptTemplateRecord stored(const std::string &name, const std::string &system,
                                             const std::string &user) {
        return persistence::saveTemplate(*store, std::nullopt, name, system, user, {},
                                         std::string("Created"), core::now());
    }

    // Returns the text of the current toast only. A test waiting for a text that was already shown
    // has to clear the toast first, or the wait ends at once.
    [[nodiscard]] std::optional<QString> toast() const {
        return model->toast() ? std::optional(model->toast()->text) : std::nullopt;
    }

    // An error toast, as the trigger's refusal gives.
    [[nodiscard]] bool refused() const {
        return model->toast() && model->toast()->kind == design::Toast::Kind::error &&
               !model->toast()->text.isEmpty();
    }

    // Another connection holding the write lock until release().
    struct WriteLock {
        persistence::Database db;
        explicit WriteLock()
            : db(AppModel::databaseURL().string(), persistence::OpenMode::readWriteCreate, {}) {
            // BEGIN IMMEDIATE takes the write lock at the start and not at a first write, so the
            // application's writes must wait although nothing is changed here. COMMIT then has
            // only the lock to give back.
            db.execute("BEGIN IMMEDIATE");
        }
        void release() { db.execute("COMMIT"); }
    };

    // Waits until the serial lane has run everything queued before.
    void drainWrites() {
        // The flag is shared with the job, so it stays valid even if the wait gives up before the
        // job runs. As the lane is serial, this job running means that those queued earlier have
        // finished.
        auto done = std::make_shared<std::atomic<bool>>(false);
        model->jobs().write([done] { *done = true; });
        ASSERT_TRUE(eventually([&] { return done->load(); }));
    }

    // `when` is the trigger's moment and event, such as "BEFORE INSERT". RAISE(ABORT) undoes the
    // statement and makes it fail with an error. The trigger has a fixed name, so stopFailing must
    // be called before a second one can be made.
    void failOn(const std::string &when, const std::string &table) {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("CREATE TRIGGER studio_fails " + when + " ON " + table +
                      " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    void stopFailing() {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("DROP TRIGGER studio_fails");
    }

    // isVisible is true only if the parents are shown too, so the root must have been shown. A
    // missing widget counts as not visible, which lets a test ask about widgets that are created
    // on demand.
    static bool visible(QWidget *root, const char *name) {
        auto *widget = root->findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible();
    }
};

// ---- The studio page ----

TEST_F(PromptStudioTest, TheListsLoadFollowTheStoreAndKeepWhatWasShownUnderAFailedLoad) {
    std::vector<std::string> opened;
    PromptStudioView page(*model, [&](const std::string &id) { opened.push_back(id); });
    page.resize(700, 900);
    page.show();
    // The empty state appears only after the first load has ended, so this wait also shows that
    // the page loads when it is shown.
    ASSERT_TRUE(eventually([&] { return visible(&page, "prompt-studio-empty"); }));
    EXPECT_TRUE(visible(&page, "prompt-studio-create"));
    // The create button belongs to the tab: each tab has its own, checked here without any data in
    // either list.
    page.controller().setTab(PromptStudioState::Tab::presets);
    EXPECT_TRUE(visible(&page, "preset-create"));
    page.controller().setTab(PromptStudioState::Tab::templates);

    // A write elsewhere reaches the list through the change stream.
    const auto record = stored("Brief", "You are {{role}}", "Do {{task}} for {{role}}");
    ASSERT_TRUE(eventually([&] { return visible(&page, "template-row"); }));
    auto *row = page.findChild<QAbstractButton *>(QStringLiteral("template-row"));
    row->click();
    EXPECT_EQ(opened, std::vector{record.id});

    // A failed load shows the card over the list already shown.
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // Only the preset table goes away. Reading the templates still works while the load as a
        // whole fails.
        other.execute("ALTER TABLE preset RENAME TO preset_away");
    }
    // The write has a second purpose: its change notice starts the load that fails. The size of 2
    // checked afterwards shows that the templates read in that load were taken in despite the
    // failure.
    stored("Second", "", "");
    ASSERT_TRUE(eventually([&] { return visible(&page, "prompt-studio-error"); }));
    EXPECT_EQ(page.controller().state().templates->size(), 2U);
    EXPECT_TRUE(visible(&page, "template-row"));
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("ALTER TABLE preset_away RENAME TO preset");
    }
    // Putting a table back by renaming it gives the page no reason to load, so the test asks for
    // it.
    page.controller().load();
    ASSERT_TRUE(eventually([&] { return !page.controller().state().error.has_value(); }));
    EXPECT_FALSE(visible(&page, "prompt-studio-error"));

    // Hidden, the page stops following; shown again, it loads at once.
    page.hide();
    EXPECT_FALSE(page.controller().isObserving());
    // Written while nobody observes, so the third template can reach the page only through the
    // load made on showing it.
    stored("Third", "", "");
    page.show();
    EXPECT_TRUE(eventually([&] { return page.controller().state().templates->size() == 3; }));
}

TEST_F(PromptStudioTest, ABurstOfWritesCausesFewerLoadsThanWrites) {
    // The controller is used without a page, so observing has to be started and stopped by hand.
    PromptStudioController studio(*model);
    studio.observe();
    ASSERT_TRUE(eventually([&] { return studio.state().templates.has_value(); }));
    // Counted after the first load has ended, so that load is not charged to the burst.
    const int before = studio.loads();
    for (int i = 0; i < 100; ++i) {
        stored("T" + std::to_string(i), "", "");
    }
    // Fewer loads must not mean lost changes: the last load has to see all 100 templates.
    ASSERT_TRUE(eventually([&] { return studio.state().templates->size() == 100; }));
    // At most one load is pending behind the one running.
    EXPECT_LT(studio.loads() - before, 100);
    studio.stopObserving();
}

TEST_F(PromptStudioTest, CreatingOpensTheTemplateAndFailuresToastWithoutOpening) {
    std::vector<std::string> opened;
    PromptStudioController studio(*model);
    // Stands for the Lab that owns the pages. The opening callback is tied to this object's life
    // and not to the controller's.
    QObject lab;
    studio.create("  Weekly digest \n", lab, [&](const std::string &id) { opened.push_back(id); });
    ASSERT_TRUE(eventually([&] { return opened.size() == 1; }));
    auto created = persistence::promptTemplate(*store, opened[0]);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "Weekly digest");
    EXPECT_EQ(created->currentVersion, 1);
    EXPECT_EQ(persistence::templateVersions(*store, created->id).at(0).note, "Created");

    // A name of white space alone is trimmed to nothing and replaced by the fallback title, so
    // creation does not fail on it.
    studio.create(" \n ", lab, [&](const std::string &id) { opened.push_back(id); });
    ASSERT_TRUE(eventually([&] { return opened.size() == 2; }));
    EXPECT_EQ(persistence::promptTemplate(*store, opened[1])->name, "Untitled template");

    // The first two creations raised no toast, so the wait below can only see the one from the
    // refused insert.
    failOn("BEFORE INSERT", "promptTemplate");
    studio.create("Refused", lab, [&](const std::string &id) { opened.push_back(id); });
    ASSERT_TRUE(eventually([&] { return toast().has_value(); }));
    EXPECT_TRUE(refused());
    EXPECT_EQ(opened.size(), 2U);
    stopFailing();

    // A creation that ends after its page has gone still opens while the Lab lives.
    {
        // The page is destroyed as soon as it has asked for the creation. The callback still runs
        // because `lab` was handed to the page as the object it depends on.
        auto page = std::make_unique<PromptStudioView>(
            *model, [&](const std::string &id) { opened.push_back(id); }, &lab);
        page->create("After");
    }
    EXPECT_TRUE(eventually([&] { return opened.size() == 3; }));
}

TEST_F(PromptStudioTest, DeletingToastsAndAFailedDeleteKeepsTheRow) {
    const auto record = stored("Doomed", "", "");
    persistence::PresetRecord preset = newPresetDraft(core::now());
    preset.name = "P";
    persistence::savePreset(*store, preset, core::now());
    PromptStudioController studio(*model);
    // The trigger makes the store refuse the deletion, and the template must then still be there.
    // The toast is of the error kind and not the success text.
    failOn("BEFORE DELETE", "promptTemplate");
    studio.remove(record);
    ASSERT_TRUE(eventually([&] { return toast().has_value(); }));
    EXPECT_TRUE(refused());
    EXPECT_TRUE(persistence::promptTemplate(*store, record.id));
    stopFailing();
    studio.remove(record);
    ASSERT_TRUE(eventually([&] { return toast() == QStringLiteral("Template deleted"); }));
    EXPECT_FALSE(persistence::promptTemplate(*store, record.id));
    // Deleting a template takes its versions with it, so none are left without an owner.
    EXPECT_TRUE(persistence::templateVersions(*store, record.id).empty());
    // Clears the earlier "Template deleted", which would otherwise satisfy the next wait before
    // the second deletion had run.
    model->setToast(std::nullopt);
    // The template is already gone. Deleting it again has the same outcome for the user and is
    // reported as a success, not as an error.
    studio.remove(record);
    ASSERT_TRUE(eventually([&] { return toast() == QStringLiteral("Template deleted"); }));
    studio.remove(preset);
    ASSERT_TRUE(eventually([&] { return toast() == QStringLiteral("Preset deleted"); }));
    EXPECT_TRUE(persistence::presets(*store).empty());
}

// ---- The preset sheet ----

TEST_F(PromptStudioTest, ThePresetSheetSavesTheTrimmedNameAndKeepsItsDraftOnFailure) {
    // An hour in the past, so the creation time kept from the draft can be told apart from the
    // update time set on saving.
    const auto created = core::now() - 1h;
    auto draft = newPresetDraft(created);
    // The seed is set in the draft before the sheet is made and must survive both the editing and
    // the save.
    draft.parameters.seed = 7;
    PresetEditorSheet sheet(*model, draft);
    sheet.show();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Typing two spaces leaves the name blank by the preset rule, so the button stays off until a
    // letter follows.
    QTest::keyClicks(sheet.nameField(), QStringLiteral("  "));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClicks(sheet.nameField(), QStringLiteral("Terse  "));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.controller().setSystem("  Be brief.\n");

    failOn("BEFORE INSERT", "preset");
    sheet.saveButton()->click();
    // Off again in the same call as the click, which prevents a second save while the first is
    // under way.
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    ASSERT_TRUE(eventually([&] { return toast().has_value(); }));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // The sheet still holds the name exactly as typed. Trimming applies to what is stored and does
    // not touch the draft, so a failed save loses nothing.
    EXPECT_EQ(sheet.controller().preset().name, "  Terse  ");
    stopFailing();

    sheet.saveButton()->click();
    ASSERT_TRUE(eventually([&] { return toast() == QStringLiteral("Preset saved"); }));
    const auto saved = persistence::preset(*store, draft.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Terse");
    // Only the name is trimmed. White space around the system text may be intended and is stored
    // as it is.
    EXPECT_EQ(saved->system, "  Be brief.\n");
    EXPECT_EQ(saved->parameters.seed, 7);
    // Compared in whole seconds, so the check does not depend on how finely the store keeps a
    // time.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(saved->createdAt),
              std::chrono::floor<std::chrono::seconds>(created));
    EXPECT_GT(saved->updatedAt, created);
}

// ---- The editor ----

class TemplateEditorTest : public PromptStudioTest {
protected:
    // Returns a shown page whose first read has ended, with either a record or the missing state.
    // Callers must still wait for the model if they need it. EXPECT is used because ASSERT cannot
    // leave a function that returns a value.
    std::unique_ptr<TemplateEditorView> open(const std::string &id) {
        auto page = std::make_unique<TemplateEditorView>(*model, id);
        page->resize(700, 1200);
        page->show();
        EXPECT_TRUE(eventually([&] {
            return page->controller().state().record || page->controller().state().missing;
        }));
        return page;
    }
};

TEST_F(TemplateEditorTest, AMissingTemplateShowsItsStateAndNoHistory) {
    const auto page = open("no-such-template");
    EXPECT_TRUE(visible(page.get(), "template-missing"));
    // There is no template whose history could be shown, so the button stays off.
    EXPECT_FALSE(page->versionsButton()->isEnabled());
}

TEST_F(TemplateEditorTest, TypingShowsTheSaveRowAndSavingAddsAVersion) {
    const auto record = stored("Brief", "", "Summarize {{text}}");
    const auto page = open(record.id);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Brief"));
    EXPECT_FALSE(page->saveRow()->isVisible());
    EXPECT_TRUE(page->versionsButton()->isEnabled());
    // Moves the caret to the end first, so that the "!" is appended and the later backspace
    // removes exactly that character.
    QTest::keyClick(page->nameField(), Qt::Key_End);
    QTest::keyClicks(page->nameField(), QStringLiteral("!"));
    EXPECT_TRUE(page->saveRow()->isVisible());
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Brief!"));
    QTest::keyClicks(page->noteField(), QStringLiteral("note"));
    // The name is back to "Brief" while a note remains. The row disappears because the note alone
    // is no change worth a version.
    QTest::keyClick(page->nameField(), Qt::Key_Backspace);
    EXPECT_FALSE(page->saveRow()->isVisible());
    page->nameField()->clear();
    // An empty name gives the window the title "Template", whereas saving the same empty name
    // stores "Untitled template". The two fallbacks are separate.
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Template"));
    EXPECT_TRUE(page->saveRow()->isVisible());
    // The note typed earlier is still there after the row was hidden and shown again.
    EXPECT_EQ(page->noteField()->text(), QStringLiteral("note"));
    EXPECT_EQ(page->saveButton()->text(), QStringLiteral("Save as version 2"));

    // A note of spaces is stored as no note at all, which the check for nullopt below confirms on
    // the newest version.
    page->controller().setNote("   ");
    page->saveButton()->click();
    ASSERT_TRUE(eventually([&] { return !page->controller().state().isSaving; }));
    EXPECT_EQ(toast(), QStringLiteral("Saved as version 2"));
    // The field takes the stored name, so the page matches its record again and the save row goes
    // away.
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Untitled template"));
    EXPECT_FALSE(page->saveRow()->isVisible());
    const auto versions = persistence::templateVersions(*store, record.id);
    ASSERT_EQ(versions.size(), 2U);
    EXPECT_EQ(versions[0].note, std::nullopt);
    QTest::keyClicks(page->nameField(), QStringLiteral("x"));
    // The label follows the record just saved: with version 2 current, the next edit offers
    // version 3.
    EXPECT_EQ(page->saveButton()->text(), QStringLiteral("Save as version 3"));
}

TEST_F(TemplateEditorTest, TextTypedDuringASlowSaveStaysAndThePageStaysDirty) {
    const auto record = stored("Brief", "", "Summarize");
    const auto page = open(record.id);
    auto &editor = page->controller();
    editor.setName("  Brief two ");
    editor.setUser("Summarize {{text}}");
    editor.setNote(" why ");
    // Taken before the save, so the write cannot finish until release() and the typing below is
    // sure to fall in between.
    WriteLock lock;
    editor.save();
    ASSERT_TRUE(editor.state().isSaving);
    EXPECT_FALSE(page->saveButton()->isEnabled());
    // Typed while the store is held.
    QTest::keyClick(page->userArea(), Qt::Key_End, Qt::ControlModifier);
    // The keys go to the real text area, which checks that it stays editable during a save
    // although the save button is off.
    QTest::keyClicks(page->userArea(), QStringLiteral(" twice"));
    lock.release();
    ASSERT_TRUE(eventually([&] { return !editor.state().isSaving; }));
    EXPECT_EQ(editor.state().record->currentVersion, 2);
    // The record holds the text from the moment of pressing save, without " twice", while the
    // field keeps the longer text. That difference is why the page is still dirty.
    EXPECT_EQ(editor.state().record->userTemplate, "Summarize {{text}}");
    // Nobody touched the name during the save, so it takes the stored, trimmed form. The note was
    // also left alone and is cleared.
    EXPECT_EQ(editor.state().name, "Brief two");
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Brief two"));
    EXPECT_EQ(editor.state().user, "Summarize {{text}} twice");
    EXPECT_EQ(page->userArea()->toPlainText(), QStringLiteral("Summarize {{text}} twice"));
    EXPECT_EQ(editor.state().note, "");
    EXPECT_TRUE(editor.dirty());
    EXPECT_TRUE(page->saveRow()->isVisible());
}

TEST_F(TemplateEditorTest, AFailedSaveKeepsEveryEdit) {
    const auto record = stored("Brief", "", "Summarize");
    const auto page = open(record.id);
    auto &editor = page->controller();
    editor.setUser("Changed");
    editor.setNote("note");
    // The trigger sits on the version table, so the save fails at writing the version. The edits
    // must be kept.
    failOn("BEFORE INSERT", "promptTemplateVersion");
    editor.save();
    ASSERT_TRUE(eventually([&] { return !editor.state().isSaving; }));
    EXPECT_TRUE(refused());
    EXPECT_EQ(editor.state().user, "Changed");
    EXPECT_EQ(editor.state().note, "note");
    // The record in the editor still names version 1, so a new attempt would again offer version
    // 2.
    EXPECT_EQ(editor.state().record->currentVersion, 1);
    EXPECT_TRUE(page->saveButton()->isEnabled());
}

TEST_F(TemplateEditorTest, ValuesAreKeptByNameAndAPresetTakesThemIn) {
    const auto record = stored("Brief", "You are a {{ role }}.", "Tell {{a}} about {{b}}");
    const auto page = open(record.id);
    auto &editor = page->controller();
    // Each placeholder name gets its own field. "{{ role }}" is found under "role", without the
    // spaces.
    ASSERT_NE(page->valueField("a"), nullptr);
    QTest::keyClicks(page->valueField("role"), QStringLiteral("critic"));
    QTest::keyClicks(page->valueField("a"), QStringLiteral("Ann"));
    // role and a have values now, so b alone remains and the warning must show.
    EXPECT_EQ(editor.unfilled(), std::vector<std::string>{"b"});
    EXPECT_TRUE(page->warning()->isVisible());
    // Taking {{a}} out of the text hides its field but keeps the value. When {{a}} returns, "Ann"
    // is there again without being retyped.
    editor.setUser("Tell {{b}}");
    EXPECT_FALSE(page->valueField("a")->isVisible());
    editor.setUser("Tell {{a}} and {{b}}");
    EXPECT_TRUE(page->valueField("a")->isVisible());
    EXPECT_EQ(page->valueField("a")->toPlainText(), QStringLiteral("Ann"));
    // Emptying the field removes the value, so a is listed as unfilled again, ahead of b.
    page->valueField("a")->clear();
    EXPECT_EQ(editor.unfilled(), (std::vector<std::string>{"a", "b"}));

    // A blank preset name falls back to the template's name, "Brief". The system text is stored
    // with its values put in, giving "You are a critic." and no placeholder.
    editor.savePreset("  ");
    ASSERT_TRUE(eventually([&] { return toast() == QStringLiteral("Preset saved"); }));
    const auto presets = persistence::presets(*store);
    ASSERT_EQ(presets.size(), 1U);
    EXPECT_EQ(presets[0].name, "Brief");
    EXPECT_EQ(presets[0].system, "You are a critic.");

    // Saves keep the values.
    editor.setName("Brief 2");
    editor.save();
    ASSERT_TRUE(eventually([&] { return !editor.state().isSaving; }));
    EXPECT_EQ(editor.state().values.at("role"), "critic");
}

TEST_F(TemplateEditorTest, RestoringFromTheSheetTakesTheVersionInAndCloses) {
    const auto record = stored("Brief", "S1", "U1");
    // The first call to the store made version 1; these two add versions 2 and 3 to the same id
    // with different texts, so it can be told which one was restored.
    persistence::saveTemplate(*store, record.id, "Brief", "S2", "U2", {}, std::nullopt,
                              core::now());
    persistence::saveTemplate(*store, record.id, "Brief", "S3", "U3", {}, std::nullopt,
                              core::now());
    const auto page = open(record.id);
    auto &editor = page->controller();
    // No text of the template uses this name. It is there to show that a restore leaves the trial
    // values alone.
    editor.setValue("kept", "yes");
    page->openVersions();
    ASSERT_NE(page->sheet(), nullptr);
    auto *sheet = qobject_cast<TemplateVersionsSheet *>(page->sheet()->content());
    ASSERT_NE(sheet, nullptr);
    auto &history = sheet->controller();
    ASSERT_TRUE(eventually([&] { return history.state().versions.has_value(); }));
    const auto versions = *history.state().versions;
    ASSERT_EQ(versions.size(), 3U);
    // The history runs from newest to oldest, so index 0 is version 3 and index 2 is version 1.
    EXPECT_EQ(versions[0].version, 3);
    history.toggle(versions[0].id);
    // The current card offers no restore; another does.
    EXPECT_EQ(sheet->findChild<QAbstractButton *>(QStringLiteral("template-restore")), nullptr);
    // Opening another version replaces the open one: the state holds a single open id.
    history.toggle(versions[2].id);
    EXPECT_EQ(history.state().open, versions[2].id);
    auto *restore = sheet->findChild<QAbstractButton *>(QStringLiteral("template-restore"));
    ASSERT_NE(restore, nullptr);
    // A guarded pointer, which becomes null when the sheet is destroyed. A plain pointer could not
    // tell that the sheet has gone.
    QPointer<ZorvaSheet> shown = page->sheet();
    restore->click();
    ASSERT_TRUE(eventually([&] { return shown.isNull(); }));
    // Restoring adds a version and does not go back in the history: version 1's texts return as
    // version 4, and versions 2 and 3 remain.
    EXPECT_EQ(toast(), QStringLiteral("Version 1 restored as version 4"));
    EXPECT_EQ(editor.state().record->currentVersion, 4);
    EXPECT_EQ(editor.state().system, "S1");
    EXPECT_EQ(page->userArea()->toPlainText(), QStringLiteral("U1"));
    EXPECT_EQ(editor.state().values.at("kept"), "yes");
    // The restored texts are taken in together with their record, so the page has nothing to save.
    EXPECT_FALSE(editor.dirty());
    EXPECT_EQ(persistence::templateVersions(*store, record.id)[0].note, "Restored from version 1");
}

TEST_F(TemplateEditorTest, ATemplateDeletedUnderAnOpenSheetToastsAndTheSheetStays) {
    const auto record = stored("Brief", "S1", "U1");
    persistence::saveTemplate(*store, record.id, "Brief", "S2", "U2", {}, std::nullopt,
                              core::now());
    const auto page = open(record.id);
    page->openVersions();
    auto *sheet = qobject_cast<TemplateVersionsSheet *>(page->sheet()->content());
    auto &history = sheet->controller();
    ASSERT_TRUE(eventually([&] { return history.state().versions.has_value(); }));
    // Deleted directly in the store, behind the open sheet, whose list still shows both versions.
    persistence::deleteTemplate(*store, record.id);
    // The last entry is version 1. Its restore has no template left to write to, so it must end
    // with a toast other than the success text.
    history.restore(history.state().versions->back());
    ASSERT_TRUE(eventually([&] { return !history.state().restoring; }));
    ASSERT_TRUE(toast().has_value());
    EXPECT_NE(toast(), QStringLiteral("Version 1 restored as version 3"));
    EXPECT_NE(page->sheet(), nullptr);
    // A failed restore never reaches the editor, which still shows the text of the version it had
    // loaded.
    EXPECT_EQ(page->controller().state().system, "S2");
}

TEST_F(TemplateEditorTest, DeletingStopsARunAndLeavesThePage) {
    const auto record = stored("Brief", "", "Go");
    LabScreen screen(*model);
    screen.show();
    // Two pages are pushed, the section and then the editor on top of it, so that leaving the
    // editor can be seen in the depth of the stack.
    screen.push(LabRoute::section(LabSection::prompts));
    screen.push(LabRoute::template_(record.id));
    auto *page = dynamic_cast<TemplateEditorView *>(screen.stack().top());
    ASSERT_NE(page, nullptr);
    auto &editor = page->controller();
    // The run below needs both, and they may arrive separately.
    ASSERT_TRUE(eventually([&] { return editor.state().record && editor.state().model; }));
    {
        // Held before the start, so the run is surely still under way when the template is
        // deleted. Nothing releases it afterwards.
        const std::lock_guard lock(wire->mutex);
        wire->hold = true;
    }
    editor.start();
    ASSERT_TRUE(eventually([&] { return wire->isHeld(); }));
    editor.delete_();
    ASSERT_TRUE(eventually([&] { return screen.stack().depth() == 1; }));
    EXPECT_EQ(toast(), QStringLiteral("Template deleted"));
    EXPECT_FALSE(persistence::promptTemplate(*store, record.id));
}

// ---- The trial run ----

TEST_F(TemplateEditorTest, TheRunSendsTheRenderedTextsAndStopEndsItMidAnswer) {
    const auto record = stored("Brief", "You are a {{role}}.", "Write about {{topic}}");
    const auto page = open(record.id);
    auto &editor = page->controller();
    ASSERT_TRUE(eventually([&] { return editor.state().model.has_value(); }));
    EXPECT_FALSE(page->runHint()->isVisible());
    editor.setValue("role", "poet");
    // Replaces the whole set of parameters without saving. The run must use these edited values
    // and not those of the stored record.
    editor.setParameters([] {
        core::GenerationParameters parameters;
        parameters.temperature = 0.25;
        return parameters;
    }());
    page->runButton()->click();
    // The run exists as soon as the click returns, so the pointer can be used in the wait that
    // follows.
    ASSERT_NE(editor.run(), nullptr);
    ASSERT_TRUE(eventually([&] { return editor.run()->state().phase == LabRunPhase::done; }));
    {
        const std::lock_guard lock(wire->mutex);
        ASSERT_EQ(wire->requests.size(), 1U);
        EXPECT_EQ(wire->requests[0].system, "You are a poet.");
        // topic was never given a value. Its placeholder is sent as written and does not prevent
        // the run, while role is replaced in the system text.
        EXPECT_EQ(wire->requests[0].messages.back().text, "Write about {{topic}}");
        EXPECT_EQ(wire->requests[0].parameters.temperature, 0.25);
        // Set after the first run has finished, so only the second one pauses.
        wire->hold = true;
    }
    // The provider sends "Hel" and "lo" separately, so the text also shows that the pieces are
    // joined in order.
    EXPECT_EQ(editor.run()->state().text, "Hello");
    EXPECT_TRUE(page->result()->isVisible());
    // The usage row may be written after the run has reached its end, so it is waited for. Its
    // origin marks the cost as coming from the prompt studio.
    ASSERT_TRUE(eventually([&] {
        const auto rows = persistence::usageRecords(*store, std::nullopt, std::nullopt, 10);
        return !rows.empty() && rows[0].origin == persistence::UsageOrigin::promptStudio;
    }));

    // Kept for the comparison below: a second run must reuse the same controller and not replace
    // it, so that views bound to it stay valid.
    LabRunController *first = editor.run();
    page->runButton()->click();
    ASSERT_TRUE(eventually([&] { return wire->isHeld(); }));
    // Run and stop take turns: while one is visible the other is not, and stopping brings the run
    // button back.
    EXPECT_TRUE(page->stopButton()->isVisible());
    EXPECT_FALSE(page->runButton()->isVisible());
    page->stopButton()->click();
    ASSERT_TRUE(eventually([&] { return editor.run()->state().phase == LabRunPhase::stopped; }));
    EXPECT_EQ(editor.run(), first);
    EXPECT_TRUE(page->runButton()->isVisible());
    EXPECT_FALSE(page->stopButton()->isVisible());
}

TEST_F(TemplateEditorTest, ThePickOrderLeavesTheLatestPickStored) {
    const auto record = stored("Brief", "", "Go");
    const auto page = open(record.id);
    auto &editor = page->controller();
    const core::ModelRef first(core::ProviderKind::openAI, "first");
    const core::ModelRef second(core::ProviderKind::openAI, "second");
    {
        // With the write lock held, none of the three picks can be stored yet, so their writes are
        // all outstanding at the same time.
        WriteLock lock;
        editor.pick(second);
        editor.pick(first);
        editor.pick(second);
        // The choice shows at once and does not wait for the store.
        EXPECT_EQ(editor.state().model, second);
        // Must come before drainWrites, which would otherwise wait for a lane that is blocked by
        // this lock.
        lock.release();
    }
    drainWrites();
    // second, first, second: writes carried out of order could leave "first" behind. Only the
    // latest pick may remain.
    EXPECT_EQ(persistence::setting<std::string>(*store, promptStudioModelKey), second.id());
}

TEST_F(TemplateEditorTest, TheRememberedModelAndItsFallbacks) {
    const auto record = stored("Brief", "", "Go");
    const core::ModelRef first(core::ProviderKind::openAI, "first");
    const core::ModelRef second(core::ProviderKind::openAI, "second");
    struct Case {
        const char *what;
        std::function<void()> remember;
        bool keyed;
        std::optional<core::ModelRef> expected;
    };
    // Each row sets what is remembered and whether the provider has a key. "first" is the expected
    // fallback because it leads the list of offered models, and without a key there is no usable
    // model to fall back on.
    const std::vector<Case> cases = {
        {"nothing remembered", [&] { persistence::removeSetting(*store, promptStudioModelKey); },
         true, first},
        {"a usable model",
         [&] { persistence::setSetting(*store, promptStudioModelKey, second.id()); }, true, second},
        {"an unknown model",
         [&] {
             persistence::setSetting(*store, promptStudioModelKey,
                                     core::ModelRef(core::ProviderKind::openAI, "gone").id());
         },
         true, first},
        {"a row of another type",
         [&] { persistence::setSetting(*store, promptStudioModelKey, std::int64_t{42}); }, true,
         first},
        {"a string of no form",
         [&] { persistence::setSetting(*store, promptStudioModelKey, std::string("::")); }, true,
         first},
        {"its key removed",
         [&] { persistence::setSetting(*store, promptStudioModelKey, second.id()); }, false,
         std::nullopt},
    };
    for (const auto &c : cases) {
        // Setting and key are put in place before a new page is opened, because the choice under
        // test is made on opening.
        c.remember();
        keyed(c.keyed);
        const auto page = open(record.id);
        EXPECT_EQ(page->controller().state().model, c.expected) << c.what;
        // The hint and the missing model belong together: it shows exactly when no model could be
        // chosen.
        EXPECT_EQ(page->runHint()->isVisible(), !c.expected.has_value()) << c.what;
    }
    // The key kept its value through the fallbacks.
    EXPECT_EQ(persistence::setting<std::string>(*store, promptStudioModelKey), second.id());
}

} // namespace promptStudioTests
} // namespace
} // namespace zorva::ui::testing
