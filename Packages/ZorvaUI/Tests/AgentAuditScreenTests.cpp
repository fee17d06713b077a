// The audit page offscreen over the real application model and agents controller: the summary's
// facts as a table; a missing run and a failed read; the trail kept by step id across reloads,
// never the spinner again; a read of the steps failing after a good read of the run keeps the
// run and steps shown before, and Export writes those; a live run followed to its end; Export
// as Markdown into the share sheet and Delete run back to the page below.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentAuditController.hpp"
#include "ZorvaUI/Agents/AgentAuditRow.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentAuditScreenTests {

using persistence::AgentRunStatus;
using persistence::AgentStepKind;
using testing::await;

// 2026-01-05 15:04 UTC.
const core::Date auditTime = core::Date(std::chrono::seconds(1'767'625'440));

// The text is the one optional value given; the others stay empty, so a planted step differs from
// its neighbours just in kind, text and time.
persistence::AgentStepDraft auditDraft(AgentStepKind kind, std::string text, core::Date at) {
    return persistence::AgentStepDraft(kind, std::nullopt, std::move(text), std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, at,
                                       std::nullopt);
}

// Binary mode keeps line ends untranslated, so the text can be compared byte for byte with what
// markdown() returns. A file that cannot be opened gives an empty text, which fails the caller's
// comparison instead of throwing.
std::string auditFileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds every reader connection of the store's pool (it opens up to five) in a read of its own
// until release(), so that a read started meanwhile waits for a connection.
class HeldReads {
public:
    // This has to equal the number of connections the pool opens at most. With fewer, a later read
    // would find a free connection and run at once; with more, the extra thread could not get in
    // and the constructor would wait out its 30 seconds.
    static constexpr int readerCount = 5;

    // Returns once every reader is inside its read, so a read started after it must wait. The
    // threads keep a reference to the store, which therefore has to outlive this object.
    explicit HeldReads(const persistence::ZorvaStore &store) {
        for (int i = 0; i < readerCount; ++i) {
            m_threads.emplace_back([this, &store] {
                // The connection stays taken for as long as the callback runs, so blocking inside
                // the callback is what holds it.
                store.read([this](persistence::Database &) {
                    std::unique_lock lock(m_mutex);
                    ++m_inside;
                    // The constructor and the readers wait on the same condition variable. Waking
                    // a single waiter could pick a reader and leave the constructor asleep, so all
                    // are woken.
                    m_changed.notify_all();
                    // Waiting gives the mutex back, which lets the next reader in to be counted. A
                    // reader that arrives after release() finds m_open set and passes straight
                    // through.
                    m_changed.wait(lock, [this] { return m_open; });
                });
            });
        }
        std::unique_lock lock(m_mutex);
        // If the readers do not all get in, the failure is recorded and the test goes on; the
        // destructor still lets go of those that did.
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(30),
                                       [this] { return m_inside == readerCount; }));
    }
    // Must open the gate before the members are destroyed: the jthreads join in their destructors
    // and would otherwise wait for ever on readers that nobody wakes.
    ~HeldReads() { release(); }
    HeldReads(const HeldReads &) = delete;
    HeldReads &operator=(const HeldReads &) = delete;

    // May be called more than once, as m_open is never set back. The flag is changed under the
    // mutex so that a reader between its check and its wait cannot miss the wake-up.
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Counts the readers that got in and is not lowered when they leave; the constructor is the
    // one place that looks at it.
    int m_inside = 0;
    bool m_open = false;
    // Last, so that they are joined before what they use goes.
    std::vector<std::jthread> m_threads;
};

class AuditPage : public testing::AgentsScreenFixture {
protected:
    // The scripted model first asks for the remember tool in a call named "m1" and then answers
    // "Saved.". Just the live-run test starts a run with it; the other tests plant records in the
    // store or build them in memory.
    AuditPage()
        : testing::AgentsScreenFixture(
              agents::testing::ScriptedModel(std::vector<agents::testing::Turn>{
                  agents::testing::calling({testing::rememberCall("m1")}),
                  agents::testing::answer("Saved.")})) {}

    // Opens the audit page and returns it once its first load has ended, whether with a trail or
    // as unavailable. Returns null if the page on top is of another type, so callers must check
    // before they use it.
    AgentAuditScreen *push(AgentsScreen &screen, const std::string &runID) {
        screen.push(AgentRoute{AgentRoute::audit{runID}});
        auto *page = qobject_cast<AgentAuditScreen *>(screen.stack()->top());
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return page->shown() != AgentAuditScreen::Shown::loading; }, 30'000));
            QApplication::processEvents();
        }
        return page;
    }
    // Waits for a load started now to end.
    static void reload(AgentAuditScreen &page) {
        // The load is started here, not merely waited for. Events queued by it are then handled,
        // so the rows and the summary are up to date when the caller looks at them.
        await(page.controller().load());
        QApplication::processEvents();
    }
    static QAction *menuItem(const AgentAuditScreen &page, const char *name) {
        // The result is null for a name the menu does not have, and callers use it without a
        // check, so the names must match the page's.
        return page.menuButton()->menu()->findChild<QAction *>(QString::fromUtf8(name));
    }
    void rename(const char *from, const char *to) {
        // While a table has another name, reads of it fail with a real database error. Renaming it
        // back makes the same data readable again.
        store->write([&](persistence::Database &db) {
            db.execute(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
        });
    }
    // A stored run of the writing helper with three steps.
    persistence::AgentRunRecord plantWithSteps(const std::string &name = "Writing helper") {
        agents::AgentProfile writer = *named("Writing helper");
        writer.name = name;
        auto run = testing::plantAgentRun(*store, writer, "Draft the reply.",
                                          AgentRunStatus::running, auditTime);
        // The text chooses the kind: "Step 1" and "Step 2" are notes, shown as dividers, and the
        // line between them is a model message. All three carry the same time, so the time cannot
        // tell their order.
        for (const char *text : {"Step 1", "Reading the notes.", "Step 2"}) {
            (void)persistence::appendAgentStep(*store, run.id,
                                               auditDraft(std::string_view(text).starts_with("Step")
                                                              ? AgentStepKind::note
                                                              : AgentStepKind::modelMessage,
                                                          text, auditTime));
        }
        // Read back from the store, so the caller compares against the run as it stands after its
        // steps were added.
        return *persistence::agentRun(*store, run.id);
    }
};

// A row is given no locale and follows Qt's default one, so the test changes that default and must
// put it back. The divider shows the time without seconds, the ordinary note with them.
TEST_F(AuditPage, RowTimesAreInTheUsersLocaleLikeTheFacts) {
    persistence::AgentStepRecord divider;
    divider.kind = AgentStepKind::note;
    divider.text = "Step 1";
    // 15:04:05 UTC, shown in the test's zone.
    divider.createdAt = auditTime + std::chrono::seconds(5);
    // Copies the divider, kind and time included. Its text does not have the form "Step 1", and
    // that alone makes it an ordinary row with a caption.
    persistence::AgentStepRecord note = divider;
    note.text = "Shared notes.md";
    // What the row shows; ICU writes a narrow or a plain space before "PM", by its version.
    const auto texts = [&](const persistence::AgentStepRecord &step) {
        AgentAuditRow row(*model, step);
        QStringList shown;
        for (const auto *text : row.findChildren<design::ZorvaText *>()) {
            // Turns the narrow no-break space into a plain one, so one expected text fits either
            // spacing.
            shown << QString(text->text()).replace(QChar(0x202F), QLatin1Char(' '));
        }
        return shown;
    };
    // A default-constructed QLocale is a copy of the current default, which makes it the value to
    // restore.
    const QLocale before;
    struct Case {
        const char *locale;
        const char *time;
        const char *caption;
    };
    for (const Case &c : {Case{"en_US", "3:04 PM", "Note \u00B7 3:04:05 PM"},
                          Case{"de_DE", "15:04", "Note \u00B7 15:04:05"}}) {
        // Must come before the rows are built, since each call of texts() makes a new row under
        // the default of that moment.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        const QStringList dividerTexts = texts(divider);
        const QStringList noteTexts = texts(note);
        EXPECT_TRUE(dividerTexts.contains(QString::fromUtf8(c.time)))
            << c.locale << ": " << dividerTexts.join(u'|').toStdString();
        EXPECT_TRUE(noteTexts.contains(QString::fromUtf8(c.caption)))
            << c.locale << ": " << noteTexts.join(u'|').toStdString();
    }
    // The default is shared by the whole process and would reach later tests. The loop uses EXPECT
    // and not ASSERT, so a failed check still gets here.
    QLocale::setDefault(before);
}

TEST_F(AuditPage, FactsFollowTheModelTimesCountsTokensAndCost) {
    persistence::AgentRunRecord base;
    base.profileName = "Writer";
    base.startedAt = auditTime;
    base.toolCallCount = 3;
    // Leaves the other counts of the usage unset, so the token fact rests on input and output
    // alone.
    const auto counted = [](std::optional<std::int64_t> in, std::optional<std::int64_t> out) {
        core::TokenUsage usage;
        usage.inputTokens = in;
        usage.outputTokens = out;
        return usage;
    };
    struct Case {
        const char *name;
        std::optional<core::ModelRef> model;
        bool ended;
        core::TokenUsage usage;
        std::optional<double> cost;
        std::vector<std::pair<std::string, std::string>> facts;
    };
    // The space before PM is U+202F. Facts are compared as whole texts here, without the
    // replacement made in the test of the rows, so that character counts.
    const std::string started = "Jan 5, 2026, 3:04\u202FPM";
    const std::string ended = "Jan 5, 2026, 3:06\u202FPM";
    // The library does not know this id, so the fact shows the bare id. The provider matters for
    // the cost: 0.0 is written as an amount for this model, but as "On device" for the mlx one.
    const core::ModelRef cloud(core::ProviderKind::openAI, "no-such-model");
    const core::ModelRef onDevice(core::ProviderKind::mlx, "tiny-local");
    // Model and Ended have no line when they are missing, while Tokens and Cost say so in words. A
    // cost of zero is a known cost and differs from no cost. A negative count is ignored, not
    // subtracted: -5 and 40 give 40, not 35.
    const std::vector<Case> cases = {
        {"bare",
         std::nullopt,
         false,
         counted(std::nullopt, std::nullopt),
         std::nullopt,
         {{"Started", started},
          {"Tool calls", "3"},
          {"Tokens", "Not reported"},
          {"Cost", "Unknown"}}},
        {"inputOnly",
         cloud,
         true,
         counted(1200, std::nullopt),
         0.0,
         {{"Model", "no-such-model"},
          {"Started", started},
          {"Ended", ended},
          {"Tool calls", "3"},
          {"Tokens", AgentFormat::count(1200).toStdString()},
          {"Cost", core::CostEstimate::format(0)}}},
        {"negativeAndOnDevice",
         onDevice,
         false,
         counted(-5, 40),
         0.0,
         {{"Model", "tiny-local"},
          {"Started", started},
          {"Tool calls", "3"},
          {"Tokens", AgentFormat::count(40).toStdString()},
          {"Cost", "On device"}}},
    };
    for (const Case &c : cases) {
        persistence::AgentRunRecord run = base;
        run.model = c.model;
        run.usage = c.usage;
        run.costUSD = c.cost;
        if (c.ended) {
            run.finishedAt = auditTime + std::chrono::minutes(2);
        }
        // A list of pairs, so the order of the facts is checked as well as their texts.
        std::vector<std::pair<std::string, std::string>> facts;
        for (const auto &[label, value] :
             AgentAuditScreen::facts(run, model->library(), "en_US", "UTC")) {
            facts.emplace_back(label.toStdString(), value.toStdString());
        }
        EXPECT_EQ(facts, c.facts) << c.name;
    }
    // The table takes its expected cost from this same function and would agree with anything it
    // returned, so the text itself is fixed here.
    EXPECT_EQ(core::CostEstimate::format(0), "$0");
}

TEST_F(AuditPage, AMissingRunAndAFailedReadAreNotAvailableWithTheirMenuOff) {
    testing::offerAgentModel(*model);
    auto screen = open();
    // The read succeeds but finds no run, which the page reports as a deleted run and not as an
    // error.
    AgentAuditScreen *page = push(*screen, "no-such-run");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Audit trail"));
    EXPECT_EQ(page->shown(), AgentAuditScreen::Shown::unavailable);
    auto *gone = shown<design::EmptyStateView>(*page, QStringLiteral("agent-audit-unavailable"));
    ASSERT_NE(gone, nullptr);
    const auto texts = [&](QWidget &root) {
        QStringList all;
        for (auto *text : root.findChildren<design::ZorvaText *>()) {
            all << text->text();
        }
        return all;
    };
    EXPECT_TRUE(texts(*gone).contains(QStringLiteral("This run is not available")));
    EXPECT_TRUE(texts(*gone).contains(QStringLiteral("It was deleted.")));
    EXPECT_FALSE(menuItem(*page, "agent-audit-export")->isEnabled());
    EXPECT_FALSE(menuItem(*page, "agent-audit-delete")->isEnabled());
    EXPECT_EQ(page->menuButton()->accessibleName(), QStringLiteral("Run options"));
    // The failed read needs a new page. One that had already shown a run would keep it, as the
    // reload test checks.
    screen->pop();

    const auto run = plantWithSteps();
    // Renamed after the run was planted, because planting writes to this table.
    rename("agentRun", "agentRun_elsewhere");
    page = push(*screen, run.id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shown(), AgentAuditScreen::Shown::unavailable);
    // Stops here without an error, because the text is taken out of the optional just below.
    ASSERT_TRUE(page->controller().state().error);
    gone = shown<design::EmptyStateView>(*page, QStringLiteral("agent-audit-unavailable"));
    ASSERT_NE(gone, nullptr);
    // The controller's own error text takes the place of "It was deleted.", so the two causes can
    // be told apart on the page.
    EXPECT_TRUE(texts(*gone).contains(QString::fromStdString(*page->controller().state().error)));
    EXPECT_FALSE(menuItem(*page, "agent-audit-export")->isEnabled());
    EXPECT_FALSE(menuItem(*page, "agent-audit-delete")->isEnabled());
}

TEST_F(AuditPage, ReloadsKeepRowsByStepIdAndAStepReadFailureKeepsTheWholeOldRecord) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto run = plantWithSteps();
    AgentAuditScreen *page = push(*screen, run.id);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shown(), AgentAuditScreen::Shown::trail);
    auto *events = shown<design::SectionTitle>(*page, QStringLiteral("agent-audit-events"));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->detailText()->text(), QStringLiteral("3"));
    EXPECT_EQ(shown(*page, QStringLiteral("agent-audit-no-steps")), nullptr);
    // The pointers are kept to tell a reused row from a rebuilt one: the same pointer after a
    // reload means the same widget.
    const std::vector<AgentAuditRow *> before = page->rows();
    ASSERT_EQ(before.size(), 3U);

    // One step changed, one gone, one added: the others keep their rows.
    const auto steps = persistence::agentSteps(*store, run.id);
    // The step keeps its id and gets a new text, so its row has to be updated in place.
    persistence::completeAgentStep(*store, steps[1].id, std::nullopt, std::nullopt,
                                   std::string("Read the notes."), auditTime);
    store->write([&](persistence::Database &db) {
        // One step goes and another comes, so the count is three before and after. Matching by
        // position or count would reuse the third row for the wrong step.
        db.execute("DELETE FROM agentStep WHERE id = '" + steps[2].id + "'");
    });
    (void)persistence::appendAgentStep(*store, run.id,
                                       auditDraft(AgentStepKind::note, "Step 3", auditTime));
    reload(*page);
    EXPECT_EQ(page->shown(), AgentAuditScreen::Shown::trail);
    const std::vector<AgentAuditRow *> after = page->rows();
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[1]->step().text, "Read the notes.");
    // "Step 3" has an id of its own and must not take over the widget of the deleted "Step 2".
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[2]->step().text, "Step 3");

    // The run ends, but its steps cannot be read: the page keeps the run and the steps it had,
    // and the export writes that same pair.
    const auto shownRun = *page->controller().state().run;
    const auto shownSteps = page->controller().state().steps;
    persistence::setAgentRunStatus(*store, run.id, AgentRunStatus::completed,
                                   std::string("All done."), std::nullopt, auditTime);
    // Just the steps' table goes away, so the read of the run still succeeds and returns a
    // completed run. Showing that run beside the older steps would mix two moments, so neither
    // part may be replaced.
    rename("agentStep", "agentStep_elsewhere");
    reload(*page);
    EXPECT_TRUE(page->controller().state().error);
    EXPECT_EQ(page->controller().state().run, shownRun);
    EXPECT_EQ(page->controller().state().steps, shownSteps);
    EXPECT_EQ(page->shown(), AgentAuditScreen::Shown::trail);
    EXPECT_EQ(page->rows(), after);
    auto *badge = shown<design::ZorvaBadge>(*page, QStringLiteral("agent-audit-status"));
    ASSERT_NE(badge, nullptr);
    // The store already says completed. "Running" shows that the newly read run was held back
    // along with its steps.
    EXPECT_EQ(badge->text(), QStringLiteral("Running"));
    menuItem(*page, "agent-audit-export")->trigger();
    // The sheet does not appear within the trigger, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shareSheet() != nullptr; }, 30'000));
    auto *sheet = page->shareSheet()->findChild<ShareSheet *>();
    ASSERT_NE(sheet, nullptr);
    // The file is compared with the pair kept on the page, not with the store, whose run has moved
    // on. Both sides use markdown()'s default locale and zone.
    EXPECT_EQ(auditFileText(sheet->urls().front().toLocalFile().toStdString()),
              AgentAuditScreen::markdown(shownRun, model->library(), shownSteps));
    page->shareSheet()->close();

    // Readable again: the finished run with its answer, without the spinner in between.
    rename("agentStep_elsewhere", "agentStep");
    reload(*page);
    EXPECT_FALSE(page->controller().state().error);
    badge = shown<design::ZorvaBadge>(*page, QStringLiteral("agent-audit-status"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("Completed"));
    EXPECT_NE(shown(*page, QStringLiteral("agent-audit-result")), nullptr);
    // The same widgets have lasted through the failure and the recovery.
    EXPECT_EQ(page->rows(), after);
}

TEST_F(AuditPage, ALongTrailMakesTheRowsInViewFirstAndKeepsThemAcrossReloads) {
    testing::offerAgentModel(*model);
    auto screen = open();
    auto run = testing::plantAgentRun(*store, *named("Writing helper"), "Sum the figures.",
                                      AgentRunStatus::running, auditTime);
    // Enough steps to reach far beyond the view; with a handful, every row would be made at once
    // and the test would show nothing.
    constexpr std::size_t planted = 120;
    // Notes and messages alternate: index 0 is "Step 1", index 2 is "Step 2" and index 118 is
    // "Step 60", with a model message after each.
    for (std::size_t index = 0; index < planted; ++index) {
        (void)persistence::appendAgentStep(
            *store, run.id,
            index % 2 == 0 ? auditDraft(AgentStepKind::note,
                                        "Step " + std::to_string(index / 2 + 1), auditTime)
                           : auditDraft(AgentStepKind::modelMessage, "Adding the **next** column.",
                                        auditTime));
    }
    AgentAuditScreen *page = push(*screen, run.id);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shown(), AgentAuditScreen::Shown::trail);
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("agent-audit-scroll"));
    ASSERT_NE(scroll, nullptr);
    // Gives the lower edge of the last row made, measured from the top of the viewport. A value of
    // at least the viewport's height means there is no gap under the rows. It needs at least one
    // row, hence the check for an empty list before its first use.
    const auto lastBottom = [&] {
        const AgentAuditRow *last = page->rows().back();
        return last->mapTo(scroll->viewport(), QPoint(0, last->height())).y();
    };

    // The view is filled, the rows far below it are not made, and the trail is about as tall
    // as every row would make it.
    std::vector<AgentAuditRow *> made = page->rows();
    ASSERT_FALSE(made.empty());
    EXPECT_LT(made.size(), planted);
    EXPECT_GE(lastBottom(), scroll->viewport()->height());
    EXPECT_EQ(made.front()->step().text, "Step 1");
    // The scroll range must stand for the rows not yet made too. If 20 of the 120 rows filled the
    // view, the trail would be about 120 / 20 = 6 views tall; half of that, three views, is asked
    // for, which leaves room for rows of unequal height.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(),
              static_cast<int>(planted / made.size()) * scroll->viewport()->height() / 2);

    // A reload with one step changed and one more keeps every row made, in place.
    const auto steps = persistence::agentSteps(*store, run.id);
    persistence::completeAgentStep(*store, steps[1].id, std::nullopt, std::nullopt,
                                   std::string("Added the column."), auditTime);
    (void)persistence::appendAgentStep(*store, run.id,
                                       auditDraft(AgentStepKind::note, "Last step", auditTime));
    reload(*page);
    // The added step lies far below the view, so it gets no row yet, and the list is equal pointer
    // for pointer.
    EXPECT_EQ(page->rows(), made);
    EXPECT_EQ(page->rows()[1]->step().text, "Added the column.");

    // Scrolled down, the rest come, the new step last.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Set again at each poll, because the maximum moves as further rows are made. The wait
            // ends at 121 rows, the planted ones and the added one.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            return page->rows().size() == planted + 1;
        },
        30'000));
    // The rows made first are still the same widgets at the head of the list, so scrolling adds
    // rows without rebuilding those above.
    EXPECT_TRUE(std::equal(made.begin(), made.end(), page->rows().begin()));
    EXPECT_EQ(page->rows().back()->step().text, "Last step");
    EXPECT_EQ(page->rows().back()->step().kind, AgentStepKind::note);
}

TEST_F(AuditPage, ExportsTheRecordUnderACleanedNameAndDeletesBackToThePageBelow) {
    testing::offerAgentModel(*model);
    auto screen = open();
    auto run = testing::plantAgentRun(*store, *named("Writing helper"), "Nothing yet.",
                                      AgentRunStatus::failed, auditTime);
    store->write([&](persistence::Database &db) {
        // The doubled quote is SQL's way to write one, so the stored name is Ren's: notes/2026!
        // with four characters that the file name must lose.
        db.execute("UPDATE agentRun SET profileName = 'Ren''s: notes/2026!', result = 'Half an "
                   "answer' WHERE id = '" +
                   run.id + "'");
    });
    // Read again, since the earlier copy still has the old name and no result, and the export is
    // compared with this record.
    run = *persistence::agentRun(*store, run.id);
    // The history goes below the audit page, to give the deletion a page to return to.
    screen->push(AgentRoute{AgentRoute::history{std::nullopt}});
    AgentAuditScreen *page = push(*screen, run.id);
    ASSERT_NE(page, nullptr);
    auto *events = shown<design::SectionTitle>(*page, QStringLiteral("agent-audit-events"));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->detailText()->text(), QStringLiteral("0"));
    EXPECT_NE(shown(*page, QStringLiteral("agent-audit-no-steps")), nullptr);
    QStringList texts;
    for (auto *text : page->findChildren<design::ZorvaText *>()) {
        // Hidden labels are passed over, so a text that is present but not shown cannot satisfy
        // the check.
        if (text->isVisibleTo(page)) {
            texts << text->text();
        }
    }
    // The run failed but has a result, "Half an answer", and the page presents it as the model's
    // last text.
    EXPECT_TRUE(texts.contains(QStringLiteral("Last text from the model")));
    EXPECT_EQ(shown(*page, QStringLiteral("agent-audit-active")), nullptr);

    menuItem(*page, "agent-audit-export")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shareSheet() != nullptr; }, 30'000));
    auto *sheet = page->shareSheet()->findChild<ShareSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->urls().size(), 1);
    const std::filesystem::path file = sheet->urls().front().toLocalFile().toStdString();
    // The apostrophe, colon, slash and exclamation mark are dropped without a replacement, while
    // the space and the digits stay.
    EXPECT_EQ(file.filename(), "agent-run-Rens notes2026.md");
    EXPECT_EQ(auditFileText(file), AgentAuditScreen::markdown(run, model->library(), {}));
    page->shareSheet()->close();

    // Cancel leaves it; "Delete run" deletes it and goes back to the history.
    ASSERT_TRUE(menuItem(*page, "agent-audit-delete")->isEnabled());
    menuItem(*page, "agent-audit-delete")->trigger();
    ASSERT_NE(page->confirmation(), nullptr);
    EXPECT_EQ(page->confirmation()->text(), QStringLiteral("Delete this run and its audit trail?"));
    // Return presses the message box's default button. The run must outlast it, so the default has
    // to be the button that cancels.
    QTest::keyClick(page->confirmation(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(persistence::agentRun(*store, run.id));
    // The first box was answered, so the action is triggered again and confirmation() is asked for
    // the new one.
    menuItem(*page, "agent-audit-delete")->trigger();
    page->confirmation()
        ->findChild<QPushButton *>(QStringLiteral("agent-audit-delete-confirm"))
        ->click();
    // The page leaves once the deletion is done, which takes a while, so the test waits for the
    // path to shrink from two entries to one. The page pointer is not used after this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->path().size() == 1; }, 30'000));
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::history{std::nullopt}});
    EXPECT_FALSE(persistence::agentRun(*store, run.id));
}

TEST_F(AuditPage, FollowsALiveRunWithDeleteOffThenReloadsOnceAtItsEnd) {
    testing::offerAgentModel(*model);
    auto screen = open();
    model->setTab(AppTab::agents);
    auto profile = agents::testing::profileWith({"remember"});
    await(controller().save(profile));
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    // The run stops at its pending call "m1", which the test never answers, so it stays live while
    // the page is examined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing::pendingIs(controller(), "m1"); }, 30'000));
    AgentRunSession *live = controller().activeSession();
    ASSERT_NE(live, nullptr);
    // The key is the number of items in the live session, so it changes whenever an item is added.
    // It is -1 when there is no session or when the session belongs to another run; no count can
    // have that value.
    EXPECT_EQ(AgentAuditController::reloadKey(live, live->recordID()),
              static_cast<int>(live->state().items.size()));
    EXPECT_EQ(AgentAuditController::reloadKey(live, "another-run"), -1);
    EXPECT_EQ(AgentAuditController::reloadKey(nullptr, live->recordID()), -1);

    AgentAuditScreen *page = push(*screen, live->recordID());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->controller().state().isActive);
    EXPECT_NE(shown(*page, QStringLiteral("agent-audit-active")), nullptr);
    // A run still being written cannot be deleted, but what is recorded so far can be exported.
    EXPECT_FALSE(menuItem(*page, "agent-audit-delete")->isEnabled());
    EXPECT_TRUE(menuItem(*page, "agent-audit-export")->isEnabled());

    // The end of the run reloads: the stopped run, deletable.
    const std::uint64_t loads = page->controller().loads();
    live->stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The run is an optional, so it is tested before its status. The wait looks at the
            // page's state and not the store's, because it is the page that must catch up by
            // itself.
            return page->controller().state().run &&
                   page->controller().state().run->status == AgentRunStatus::cancelled;
        },
        30'000));
    QApplication::processEvents();
    EXPECT_GT(page->controller().loads(), loads);
    EXPECT_FALSE(page->controller().state().isActive);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-audit-active")), nullptr);
    EXPECT_TRUE(menuItem(*page, "agent-audit-delete")->isEnabled());
    EXPECT_EQ(page->rows().size(), page->controller().state().steps.size());
    EXPECT_FALSE(page->rows().empty());
}

TEST_F(AuditPage, ALaterLoadStopsTheOneWaitingOnItsReadsAndOnlyItsAnswerIsShown) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto run = plantWithSteps();
    AgentAuditScreen *page = push(*screen, run.id);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rows().size(), 3U);
    AgentAuditController &audit = page->controller();
    // Every published state is kept, because an error that came and went would not show in the
    // final state.
    std::vector<AgentAuditState> published;
    QObject::connect(&audit, &AgentAuditController::changed, &audit,
                     [&] { published.push_back(audit.state()); });

    // Declared outside the block because they can finish just after the readers are let go;
    // waiting for them inside it would never end.
    QFuture<void> first;
    QFuture<void> second;
    {
        HeldReads held(*store);
        // The first load's job waits for a connection for its run; meanwhile the run ends with
        // one more step, and a second load stops the first.
        first = audit.load();
        // Writing still works here, since HeldReads takes the reader connections and leaves the
        // writer free.
        persistence::setAgentRunStatus(*store, run.id, AgentRunStatus::completed,
                                       std::string("All done."), std::nullopt, auditTime);
        (void)persistence::appendAgentStep(*store, run.id,
                                           auditDraft(AgentStepKind::note, "Step 3", auditTime));
        second = audit.load();
        // Shows that the first load was really overtaken while waiting. Had it finished already,
        // the rest of the test would prove nothing.
        EXPECT_FALSE(first.isFinished());
    }
    await(first);
    await(second);
    QApplication::processEvents();

    // The first load ended stopped, and its answer was dropped: no error came and went, and
    // the page took one new state, the second load's.
    ASSERT_EQ(published.size(), 1U);
    EXPECT_FALSE(published.front().error);
    ASSERT_TRUE(published.front().run);
    EXPECT_EQ(published.front().run->status, AgentRunStatus::completed);
    // Three planted steps and the one added while the readers were held.
    EXPECT_EQ(published.front().steps.size(), 4U);
    EXPECT_EQ(audit.state(), published.front());
    // One load when the page opened and two here; a load that was stopped is counted too.
    EXPECT_EQ(audit.loads(), 3U);
    EXPECT_EQ(page->rows().size(), 4U);
    EXPECT_EQ(page->shown(), AgentAuditScreen::Shown::trail);
}

} // namespace agentAuditScreenTests
} // namespace
} // namespace zorva::ui
