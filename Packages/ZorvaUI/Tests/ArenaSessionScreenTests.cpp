#include "AppModelFixture.hpp"
#include "ArenaTestSupport.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"
#include "ZorvaUI/Arena/ArenaMetricsTable.hpp"
#include "ZorvaUI/Arena/ArenaOverviewStrip.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSessionScreenTests {

struct ScriptsFirst {
    std::shared_ptr<ArenaScripts> scripts = std::make_shared<ArenaScripts>();
};

// Model identities no neutral answer contains.
constexpr const char *secret = "zqsecret";

core::ModelRef ref(const std::string &id) {
    return core::ModelRef(core::ProviderKind::openAI, id);
}

bool waitFor(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Everything a person or assistive technology can read on the widgets under `root`.
std::vector<QString> readable(const QWidget &root) {
    std::vector<QString> texts;
    auto widgets = root.findChildren<QWidget *>();
    widgets.push_back(const_cast<QWidget *>(&root));
    for (auto *widget : widgets) {
        if (!widget->isVisibleTo(&root) && widget != &root) {
            continue;
        }
        texts.push_back(widget->objectName());
        texts.push_back(widget->toolTip());
        texts.push_back(widget->windowTitle());
        texts.push_back(widget->accessibleName());
        texts.push_back(widget->accessibleDescription());
        if (const auto *text = qobject_cast<const design::ZorvaText *>(widget)) {
            texts.push_back(text->text());
        } else if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            texts.push_back(label->text());
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            texts.push_back(button->text());
        }
        if (auto *accessible = QAccessible::queryAccessibleInterface(widget)) {
            for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                    QAccessible::Help}) {
                texts.push_back(accessible->text(kind));
            }
        }
    }
    return texts;
}

void expectNoSecret(const QWidget &root, const char *where) {
    for (const auto &text : readable(root)) {
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << where << ": " << text.toStdString();
    }
}

bool anyHolds(const QWidget &root, const QString &wanted) {
    for (const auto &text : readable(root)) {
        if (text.contains(wanted)) {
            return true;
        }
    }
    return false;
}

class ArenaSessionScreenTest : public ScriptsFirst, public AppModelFixture {
protected:
    ArenaSessionScreenTest()
        : AppModelFixture(playing(scripts)) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ProviderState &state) {
                state.hasKey = true;
                state.models = {
                    arenaModel(core::ProviderKind::openAI, "alpha-zqsecret", 128'000),
                    arenaModel(core::ProviderKind::openAI, "beta-zqsecret", 128'000),
                    arenaModel(core::ProviderKind::openAI, "gamma-zqsecret", 128'000),
                };
            });
        controller = ArenaController::make(ArenaController::Services{
            .store = model->sharedStore(),
            .library = &model->library(),
            .orchestrator = model->orchestrator(),
            .runs = &model->arenaRuns(),
            .clock = {},
        });
    }

    std::unique_ptr<ArenaSessionView> showPage() {
        auto page = std::make_unique<ArenaSessionView>(
            *model, controller,
            [this](const persistence::ArenaSessionRecord &, const std::vector<core::ModelRef> &m) {
                reused = m;
            });
        page->resize(1300, 900);
        page->show();
        return page;
    }

    void start(bool blind, const std::vector<std::string> &ids) {
        std::vector<core::ModelRef> refs;
        for (const auto &id : ids) {
            refs.push_back(ref(id));
        }
        auto started = controller->start("Compare", "", {}, blind, std::nullopt, refs);
        ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
        ASSERT_TRUE(started.result());
    }

    [[nodiscard]] std::size_t laneOf(const std::string &id) const {
        const auto &lanes = controller->state().lanes;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            if (lanes[i].entry.model.modelID == id) {
                return i;
            }
        }
        ADD_FAILURE() << id;
        return 0;
    }

    [[nodiscard]] const ArenaLane &lane(const std::string &id) const {
        return controller->state().lanes[laneOf(id)];
    }

    template <class T = QAbstractButton>
    static T *find(QWidget &in, const QString &name) {
        auto *found = in.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    static QString perLane(const char *prefix, const ArenaLane &lane) {
        return QString::fromLatin1(prefix) + QString::number(lane.entry.revealOrder);
    }

    std::string exported(ArenaSessionView &page, persistence::ExportFormat format) {
        page.exportAs(format);
        EXPECT_TRUE(page.isExporting());
        page.exportAs(format);
        EXPECT_TRUE(waitFor([&] { return !page.isExporting(); }));
        EXPECT_TRUE(page.exported().has_value());
        if (!page.exported()) {
            return {};
        }
        QFile file(QString::fromStdString(page.exported()->url().string()));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto text = file.readAll().toStdString();
        if (page.shareSheet() != nullptr) {
            page.shareSheet()->dismiss();
        }
        EXPECT_TRUE(waitFor([&] { return !page.exported().has_value(); }));
        return text;
    }

    std::shared_ptr<ArenaController> controller;
    std::optional<std::vector<core::ModelRef>> reused;
};

TEST_F(ArenaSessionScreenTest, BlindComparisonHidesEveryIdentityUntilTheReveal) {
    const auto gate = std::make_shared<ArenaGate>();
    auto held = answer({"Neutral start"}, std::nullopt, "alpha-zqsecret-reported");
    held.insert(held.begin() + 2, gate);
    const auto heldScript = scripts->add("alpha-zqsecret", held);
    scripts->add("beta-zqsecret",
                 answer({"Neutral answer"}, core::TokenUsage(12, 30), "beta-zqsecret-reported"));
    scripts->add("gamma-zqsecret",
                 {core::ZorvaError::unauthorized("Key zqsecret rejected by its vendor")});
    start(true, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] {
        return lane("beta-zqsecret").entry.status == persistence::ArenaEntryStatus::complete &&
               lane("gamma-zqsecret").entry.status == persistence::ArenaEntryStatus::failed &&
               gate->waiters() == 1;
    }));
    ASSERT_TRUE(page->bottomBar()->isVisible());
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("arena-stop-all")), nullptr);
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("1 of 3 still answering")));
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("This model failed")));
    EXPECT_TRUE(page->isTicking());

    // Running, complete and failed lanes, in every mode.
    expectNoSecret(*page, "cards, running");
    page->setMode(ArenaSessionView::Mode::compare);
    expectNoSecret(*page, "compare, running");
    page->setMode(ArenaSessionView::Mode::fusion);
    expectNoSecret(*page, "fusion, running");
    page->setMode(ArenaSessionView::Mode::cards);

    // Copy, and the exports in each format.
    find(*page, perLane("arena-retry-", lane("beta-zqsecret")));
    for (auto *button : page->cards()[laneOf("beta-zqsecret")]->findChildren<QAbstractButton *>()) {
        if (button->text() == QStringLiteral("Copy")) {
            button->click();
        }
    }
    EXPECT_EQ(Pasteboard::string(), "Neutral answer");
    EXPECT_EQ(model->toast()->text, QStringLiteral("Copied"));
    for (const auto format : {persistence::ExportFormat::markdown, persistence::ExportFormat::csv,
                              persistence::ExportFormat::json}) {
        const auto text = exported(*page, format);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    // Stop the running lane by its own button: its stream sees the stop.
    find(*page, perLane("arena-stop-", lane("alpha-zqsecret")))->click();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_TRUE(waitFor([&] { return heldScript->ended.load(); }));
    EXPECT_EQ(lane("alpha-zqsecret").entry.status, persistence::ArenaEntryStatus::stopped);
    EXPECT_FALSE(page->isTicking());
    auto *reveal = find(*page, QStringLiteral("arena-reveal"));
    EXPECT_TRUE(page->bottomBar()->isVisible());
    expectNoSecret(*page, "cards, finished");
    page->setMode(ArenaSessionView::Mode::compare);
    expectNoSecret(*page, "compare, finished");
    page->fillMenu();
    std::vector<QString> items;
    for (auto *action : page->menu()->actions()) {
        items.push_back(action->text());
    }
    EXPECT_NE(std::find(items.begin(), items.end(), QStringLiteral("Reveal the models")),
              items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), QStringLiteral("Reuse this setup")),
              items.end());

    // The reveal shows the names, which proves the collection sees them.
    reveal->click();
    EXPECT_FALSE(controller->isBlindHidden());
    EXPECT_FALSE(page->bottomBar()->isVisibleTo(page.get()));
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("alpha-zqsecret name")));
    const auto &failed = page->compareCards()[laneOf("gamma-zqsecret")]->body()->content();
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->button, "Open Models");

    // Reuse hands the contenders back in the order they were chosen.
    page->fillMenu();
    for (auto *action : page->menu()->actions()) {
        if (action->text() == QStringLiteral("Reuse this setup")) {
            action->trigger();
        }
    }
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(*reused, (std::vector<core::ModelRef>{ref("alpha-zqsecret"), ref("beta-zqsecret"),
                                                    ref("gamma-zqsecret")}));
}

TEST_F(ArenaSessionScreenTest, PickRenameAndTheCompareCollapse) {
    const auto gate = std::make_shared<ArenaGate>();
    auto growing = answer({std::string(690, 'a'), std::string(20, 'b')});
    growing.insert(growing.begin() + 2, gate);
    scripts->add("alpha-zqsecret", growing);
    scripts->add("beta-zqsecret", answer({"Short"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret"});
    auto page = showPage();
    page->setMode(ArenaSessionView::Mode::compare);
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !lane("alpha-zqsecret").liveText.empty(); }));
    auto *card = page->compareCards()[laneOf("alpha-zqsecret")];
    EXPECT_FALSE(card->isCollapsed());
    EXPECT_FALSE(card->foldToggle()->isVisibleTo(card));

    // Crossing 700 characters while streaming folds the answer.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_TRUE(card->isCollapsed());
    EXPECT_LE(card->body()->parentWidget()->height(), 240);
    EXPECT_EQ(card->foldToggle()->text(), QStringLiteral("Show the full answer"));
    card->foldToggle()->click();
    EXPECT_FALSE(card->isCollapsed());
    EXPECT_EQ(card->foldToggle()->text(), QStringLiteral("Show less"));
    EXPECT_TRUE(page->expanded().contains(lane("alpha-zqsecret").entry.id));

    // The pick by its button; a second press clears it.
    auto *pick = find(*page->cards()[laneOf("beta-zqsecret")],
                      perLane("arena-pick-", lane("beta-zqsecret")));
    pick->click();
    ASSERT_TRUE(waitFor([&] { return lane("beta-zqsecret").entry.isWinner; }));
    find(*page->cards()[laneOf("beta-zqsecret")], perLane("arena-pick-", lane("beta-zqsecret")))
        ->click();
    ASSERT_TRUE(waitFor([&] { return !lane("beta-zqsecret").entry.isWinner; }));

    // A blank rename is accepted and falls back to the default title.
    auto *dialog = page->rename();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("   "));
    auto *save = dialog->findChild<QAbstractButton *>(QStringLiteral("accept"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(waitFor([&] { return controller->state().session->title.empty(); }));
    EXPECT_EQ(page->title(), "Comparison");
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Comparison"));
}

// Counts the paint events of a widget and everything inside it.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget &root) {
        root.installEventFilter(this);
        for (auto *child : root.findChildren<QWidget *>()) {
            child->installEventFilter(this);
        }
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST_F(ArenaSessionScreenTest, AStreamingLaneRepaintsOnlyItsOwnCard) {
    const auto first = std::make_shared<ArenaGate>();
    const auto second = std::make_shared<ArenaGate>();
    auto streaming = answer({"One", " two", " three"});
    streaming.insert(streaming.begin() + 2, first);
    streaming.insert(streaming.begin() + 4, second);
    scripts->add("alpha-zqsecret", streaming);
    scripts->add("beta-zqsecret", answer({"Finished early"}));
    scripts->add("gamma-zqsecret", answer({"Also finished"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] {
        return first->waiters() == 1 && !lane("beta-zqsecret").isActive &&
               !lane("gamma-zqsecret").isActive;
    }));
    // What finished before is drawn now, so that only what follows is counted.
    QCoreApplication::sendPostedEvents();
    page->repaint();
    PaintCounter streamingCard(*page->cards()[laneOf("alpha-zqsecret")]);
    PaintCounter others(*page->cards()[laneOf("beta-zqsecret")]);
    PaintCounter third(*page->cards()[laneOf("gamma-zqsecret")]);
    first->release();
    ASSERT_TRUE(waitFor([&] {
        return second->waiters() == 1 && lane("alpha-zqsecret").liveText == "One two" &&
               streamingCard.paints > 0;
    }));
    EXPECT_EQ(others.paints, 0);
    EXPECT_EQ(third.paints, 0);
    second->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
}

} // namespace arenaSessionScreenTests
} // namespace
} // namespace zorva::ui::testing
