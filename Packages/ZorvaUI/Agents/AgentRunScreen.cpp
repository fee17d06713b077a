/*
 * Builds the page of one agent: its summary, a compose area for the goal and shared files, and a
 * bottom bar to start, stop and follow up a run. The page keeps the agent's id and not its
 * profile; rebuild looks up agent and session afresh and hands them to the update functions, so it
 * can be repeated after a change. Signals of the controller, the library and the session's outcome
 * lead to rebuild, while typing a goal runs just updateStart and newly granted files just
 * updateFiles. User actions go to the controller, its file access or the navigation path.
 */
#include "ZorvaUI/Agents/AgentRunScreen.hpp"

#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentFileDialogs.hpp"
#include "ZorvaUI/Agents/AgentProfileSummary.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// Must match the name as it stands in a profile's allowedTools: rebuild searches the list for it
// and hides the files card when it is not found.
constexpr std::string_view runReadFileTool = "read_file";
constexpr int goalMinLines = 3;
constexpr int goalMaxLines = 10;

// The singular text brings its own number, while the plural gets the count put in front: with "1
// step" and "steps", 1 gives "1 step", 4 gives "4 steps" and 0 gives "0 steps".
QString runPlural(std::int64_t count, const char *one, const char *many) {
    return count == 1 ? QString::fromUtf8(one)
                      : QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(many);
}

// Passing the owner to the constructor installs the layout on it, so the owner must not have a
// layout yet.
QVBoxLayout *runColumn(QWidget *owner, double spacing) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(spacing));
    return layout;
}

// Empties a layout but keeps the layout itself, so the update functions can fill it again. It
// takes index 0 each time because the remaining items move up, and stops when takeAt returns null.
void runClear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once, since the deletion waits for the event loop and the old widget would
            // otherwise be drawn along with its replacement until then.
            widget->hide();
            // Later: the widget may be running the click that led here.
            widget->deleteLater();
        }
        // takeAt gives up ownership of the item, so it is deleted here. That does not delete the
        // widget, which belongs to its parent.
        delete item;
    }
}

// The goal editor's field: a surface with rounded corners whose border turns violet while the
// editor inside has the focus; the editor grows from 3 to 10 lines, then scrolls.
class RunGoalFrame final : public QWidget {
public:
    explicit RunGoalFrame(QPlainTextEdit *editor, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_editor(editor) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(design::margins(ZorvaSpace::md));
        // Makes the frame the editor's parent, so the editor lives as long as the frame and the
        // raw pointer stays valid.
        layout->addWidget(editor);
        editor->installEventFilter(this);
        connect(editor->document(), &QTextDocument::contentsChanged, this, &RunGoalFrame::fit);
        fit();
    }

protected:
    // Watches the editor, not the frame. A focus change needs just a repaint, because paintEvent
    // picks the border colour from hasFocus; a resize can move the line breaks, so the height is
    // worked out again. The base call returns false, so the editor still gets its events.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            update();
        } else if (event->type() == QEvent::Resize) {
            // Setting the height in fit can send another Resize. The chain ends once the height
            // stays the same, as an unchanged size sends no event.
            fit();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override {
        // Asked at each paint, so the colours follow a change of appearance with a plain repaint.
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel because the 1-pixel pen is centred on the path: the border then
        // covers whole pixels inside the widget instead of being cut off at its edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        const double radius = design::pixels(design::ZorvaRadius::md);
        shape.addRoundedRect(box, radius, radius);
        painter.fillPath(shape, ZorvaColor::surface.resolve(scheme));
        const auto border = m_editor->hasFocus() ? ZorvaColor::violet : ZorvaColor::stroke;
        painter.setPen(QPen(border.resolve(scheme), 1));
        painter.drawPath(shape);
    }

private:
    // Sets the editor's height from its line count, held between the two limits: an empty goal
    // gets 3 lines, 7 lines get 7, and 25 lines get 10 with the rest reached by scrolling. Wrapped
    // lines count, so the result depends on the current width.
    void fit() {
        // The plain layout measures its document in lines, wrapped lines included.
        const int lines = std::clamp(static_cast<int>(m_editor->document()->size().height()),
                                     goalMinLines, goalMaxLines);
        // Frame and document margin take room above and below the text; without them the last line
        // would be cut off.
        const int frame = 2 * m_editor->frameWidth() +
                          static_cast<int>(2 * m_editor->document()->documentMargin());
        // With a line spacing of 18, no frame and a document margin of 4, three lines come to 3 *
        // 18 + 8 = 62 pixels.
        m_editor->setFixedHeight(lines * m_editor->fontMetrics().lineSpacing() + frame);
    }

    QPlainTextEdit *m_editor;
};

// The bar under the page: the background with a divider along its top edge.
class RunBottomBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainter painter(this);
        painter.fillRect(rect(), ZorvaColor::background.resolve(scheme));
        painter.fillRect(QRect(0, 0, width(), 1), ZorvaColor::stroke.resolve(scheme));
    }
};

} // namespace

// ---- texts ----

QString AgentRunScreen::limitsLine(const agents::AgentBudgets &budgets, const std::string &locale) {
    // Steps and tool calls are listed in every case, the other limits just when the budgets set
    // them. With 20 steps, 1 tool call and nothing else, the middle of the sentence reads "20
    // steps, 1 tool call".
    QStringList parts{runPlural(budgets.maxSteps, "1 step", "steps"),
                      runPlural(budgets.maxToolCalls, "1 tool call", "tool calls")};
    if (budgets.maxTotalTokens) {
        // AgentFormat::count's grouping, in the given locale.
        parts << formattedTokens(*budgets.maxTotalTokens, locale);
    }
    if (budgets.maxTotalCostUSD) {
        parts << toQString(core::CostEstimate::format(*budgets.maxTotalCostUSD));
    }
    if (budgets.wallClockLimit) {
        parts << toQString(AgentFormat::minutes(*budgets.wallClockLimit));
    }
    return QStringLiteral("The run stops by itself at the first of: ") +
           parts.join(QStringLiteral(", ")) + QStringLiteral(". You can stop it at any moment.");
}

QString AgentRunScreen::headline(const agents::AgentRunStatus &status) {
    return std::visit(
        [](const auto &ending) -> QString {
            using Ending = std::decay_t<decltype(ending)>;
            if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Completed>) {
                return QStringLiteral("Completed");
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Stopped>) {
                return QStringLiteral("Stopped");
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::BudgetExceeded>) {
                return QStringLiteral("Stopped at the ") + toQString(agents::label(ending.kind));
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Failed>) {
                return QStringLiteral("Failed");
            } else {
                // Takes whatever alternative the branches above do not name, so a new kind of
                // ending would read as repeated calls until it has a branch of its own.
                return QStringLiteral("Stopped: repeated calls");
            }
        },
        status.value());
}

// Steps and elapsed time are used for a completed run alone: with 3 steps its text begins
// "Finished in 3 steps, " and goes on with the clock. The other endings explain themselves from
// the status.
QString AgentRunScreen::explanation(const agents::AgentRunStatus &status, std::int64_t steps,
                                    double elapsed) {
    return std::visit(
        [&](const auto &ending) -> QString {
            using Ending = std::decay_t<decltype(ending)>;
            if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Completed>) {
                return QStringLiteral("Finished in ") + runPlural(steps, "1 step", "steps") +
                       QStringLiteral(", ") + toQString(AgentFormat::clock(elapsed)) +
                       QLatin1Char('.');
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Stopped>) {
                return QStringLiteral("You stopped this run. Nothing else was called after that.");
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::BudgetExceeded>) {
                return QStringLiteral("The run reached a limit set in this agent's profile. Raise "
                                      "it there to let the agent go further.");
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Failed>) {
                return toQString(ending.message);
            } else {
                // Raises the first character and leaves the rest as it stands, so "same call
                // again" becomes "Same call again". The rest is cut at first.size(), a number of
                // bytes, which stays right when the first character takes several bytes in UTF-8.
                const std::string_view reason = ending.reason;
                const std::string_view first = core::text::prefix(reason, 1);
                return toQString(core::text::uppercased(first)) +
                       toQString(reason.substr(first.size()));
            }
        },
        status.value());
}

// ---- the page ----

AgentRunScreen::AgentRunScreen(AgentsController &agents, std::string profileID, AgentsScreen &path,
                               QWidget *parent)
    : QWidget(parent)
    , m_agents(agents)
    , m_profileID(std::move(profileID))
    , m_path(path)
    , m_states(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("agent-run-screen"));
    design::zorvaBackdrop(this, 0.35);

    auto *missing = new design::EmptyStateView(
        QStringLiteral("questionmark.folder"), QStringLiteral("This agent no longer exists"),
        QStringLiteral("It was deleted. Its past runs are still in the run history."));
    missing->setObjectName(QStringLiteral("agent-run-missing"));
    // The order of the addWidget calls sets the stack's indexes: this state is 0 and the page
    // below is 1. rebuild and shownState cast between these indexes and PageState, so the order
    // has to match the enum.
    m_states->addWidget(missing);

    auto *page = new QWidget;
    auto *pageLayout = runColumn(page, 0);
    // The page's one toolbar item, at the trailing end above the content.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(design::margins(ZorvaSpace::lg, ZorvaSpace::xs, ZorvaSpace::lg, 0));
    toolbar->addStretch(1);
    m_menu = new QToolButton(page);
    m_menu->setObjectName(QStringLiteral("agent-run-menu"));
    m_menu->setAccessibleName(QStringLiteral("Agent options"));
    m_menu->setToolTip(m_menu->accessibleName());
    m_menu->setIcon(design::ZorvaSymbols::icon(QStringLiteral("ellipsis.circle"), 16,
                                               ZorvaColor::textPrimary, devicePixelRatioF()));
    m_menu->setIconSize(QSize(design::pixels(ZorvaSpace::xl), design::pixels(ZorvaSpace::xl)));
    zorvaPlainMenu(m_menu);
    auto *menu = new QMenu(m_menu);
    menu->setObjectName(QStringLiteral("agent-run-actions"));
    QAction *edit =
        menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("slider.horizontal.3"), 16,
                                                   ZorvaColor::textPrimary, devicePixelRatioF()),
                        QStringLiteral("Edit agent"));
    edit->setObjectName(QStringLiteral("agent-run-edit"));
    connect(edit, &QAction::triggered, this,
            [this] { m_path.push(AgentRoute{AgentRoute::edit{m_profileID}}); });
    QAction *history =
        menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("clock.arrow.circlepath"), 16,
                                                   ZorvaColor::textPrimary, devicePixelRatioF()),
                        QStringLiteral("Run history"));
    connect(history, &QAction::triggered, this,
            [this] { m_path.push(AgentRoute{AgentRoute::history{m_profileID}}); });
    // The state is worked out as the menu opens, so nothing else has to keep it current. Without a
    // stored profile there is nothing to edit, though the page may still show a run; the history
    // entry stays usable then.
    connect(menu, &QMenu::aboutToShow, this,
            [this, edit] { edit->setEnabled(m_agents.profile(m_profileID).has_value()); });
    m_menu->setMenu(menu);
    toolbar->addWidget(m_menu);
    pageLayout->addLayout(toolbar);

    m_scroll = new QScrollArea(page);
    m_scroll->setObjectName(QStringLiteral("agent-run-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Kept on so that the content's width, and with it the line wrapping, does not jump when
    // notices or file rows come and go.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("agent-run-content"));
    auto *contentLayout = runColumn(content, ZorvaSpace::lg);
    contentLayout->setContentsMargins(design::margins(ZorvaSpace::lg));
    // The summary keeps a reference to the library, so the library has to outlive this page.
    m_summary = new AgentProfileSummary(m_agents.app().library(), content);
    m_summary->setObjectName(QStringLiteral("agent-profile-summary"));
    contentLayout->addWidget(m_summary);
    // compose and bottomBar create the widgets that rebuild writes to, so both must come before
    // the rebuild at the end. compose also connects the goal to updateStart, which uses m_start;
    // the goal's text must therefore not be set until bottomBar has run.
    m_compose = compose();
    contentLayout->addWidget(m_compose);
    contentLayout->addStretch(1);
    m_scroll->setWidget(content);
    // setWidget turns on the background fill of its widget, so the fills are switched off after
    // it. Done earlier, the content would cover the backdrop again.
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    pageLayout->addWidget(m_scroll, 1);
    pageLayout->addWidget(bottomBar());
    m_states->addWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_states);

    connect(&m_agents, &AgentsController::changed, this, &AgentRunScreen::rebuild);
    connect(&m_agents.files(), &AgentFileAccess::changed, this, [this](unsigned fields) {
        // The signal carries a mask of changed fields; the rows are made again only when the list
        // of granted files is among them.
        if ((fields & AgentFileAccess::granted) != 0U) {
            updateFiles();
        }
    });
    ModelLibrary &library = m_agents.app().library();
    // These changes can alter both what the summary says of the model and whether the model can be
    // used, so the four signals share one handler.
    for (const auto signal :
         {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
          &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, this, [this] {
            // rebuild alone would not be enough: its setProfile ignores a profile that is already
            // shown, even when the library behind it has changed.
            m_summary->refresh();
            rebuild();
        });
    }
    // Fills the page for the first time, as the signals connected above report later changes only.
    rebuild();
}

AgentRunScreen::~AgentRunScreen() = default;

QString AgentRunScreen::navigationTitle(const AgentsController &agents,
                                        const std::string &profileID) {
    // Looks at stored profiles alone, so the title is empty for a deleted agent even while the
    // page still shows its run.
    const auto profile = agents.profile(profileID);
    return profile ? toQString(profile->name) : QString();
}

// The controller holds a single current session, whichever agent it belongs to. This returns it
// only for this page's agent, so callers can read null as "this agent has no run to show".
AgentRunSession *AgentRunScreen::session() const {
    AgentRunSession *current = m_agents.state().session.get();
    return current != nullptr && current->profile().id == m_profileID ? current : nullptr;
}

AgentRunScreen::PageState AgentRunScreen::shownState() const {
    return static_cast<PageState>(m_states->currentIndex());
}

QString AgentRunScreen::goal() const {
    return m_goal->toPlainText();
}

void AgentRunScreen::setGoal(const QString &goal) {
    m_goal->setPlainText(goal);
}

void AgentRunScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Done at each showing and not once in the constructor, because the file access belongs to the
    // controller and is not this page's own.
    m_agents.prepareFiles(m_profileID);
}

// Keeps the outcome connection on the controller's current session, even when another agent runs
// in it: the end of that run also affects the busy notice and the start button here. The early
// return keeps repeated rebuilds from connecting to the same session twice.
void AgentRunScreen::followSession() {
    AgentRunSession *current = m_agents.state().session.get();
    if (current == m_followed) {
        return;
    }
    // Without this, the session followed before would go on triggering rebuilds. On the first call
    // there is no connection yet, and disconnecting an empty one does nothing.
    disconnect(m_outcome);
    m_followed = current;
    if (current != nullptr) {
        m_outcome = connect(current, &AgentRunSession::changed, this,
                            [this](AgentRunSession::Changes changes) {
                                // Other changes are passed over here, since a rebuild throws away
                                // and remakes the notices and file rows.
                                if (changes.testFlag(AgentRunSession::Change::outcome)) {
                                    rebuild();
                                }
                            });
    }
}

void AgentRunScreen::rebuild() {
    followSession();
    // The session's own profile goes before the stored one, so a run stays on the page with its
    // profile after the agent was edited or deleted. The missing page appears only when there is
    // neither a run of this agent nor a stored profile.
    const AgentRunSession *run = session();
    std::optional<agents::AgentProfile> profile =
        run != nullptr ? std::optional(run->profile()) : m_agents.profile(m_profileID);
    if (!profile) {
        m_states->setCurrentIndex(static_cast<int>(PageState::missing));
        return;
    }
    m_states->setCurrentIndex(static_cast<int>(PageState::ready));
    // A finished run of an agent deleted meanwhile keeps its summary.
    const std::optional<agents::AgentProfile> stored = m_agents.profile(m_profileID);
    // The summary prefers the stored profile, so an edit shows at once, while notices, files card
    // and limits go by the session's profile when there is one.
    m_summary->setProfile(stored ? *stored : *profile);
    // A finished run counts as well: the compose area returns only when the controller's current
    // session is no longer one of this agent.
    m_compose->setVisible(run == nullptr);
    updateNotices(*profile);
    m_filesCard->setVisible(std::ranges::find(profile->allowedTools, runReadFileTool) !=
                            profile->allowedTools.end());
    m_limits->setText(limitsLine(profile->budgets));
    updateFiles();
    updateStart();
    showRun(session());
    if (m_shown) {
        updateRunning();
    }
}

void AgentRunScreen::updateNotices(const agents::AgentProfile &profile) {
    // Starts from an empty layout, so a notice whose cause has gone disappears. Both notices can
    // show together, the busy one first.
    runClear(m_notices);
    // Reports another agent's run only; a run of this agent is no obstacle to its own page. The
    // button keeps a copy of the id, as the notice must not rely on the session still being there
    // at the click.
    if (const AgentRunSession *other = m_agents.activeSession();
        other != nullptr && other->profile().id != m_profileID) {
        auto *busy = new design::NoticeCard(
            design::NoticeCard::Kind::info,
            toQString(other->profile().name) + QStringLiteral(" is still running"),
            QStringLiteral("One agent runs at a time. Open it to follow or stop it."),
            QStringLiteral("Open that run"),
            [this, id = other->profile().id] { m_path.push(AgentRoute{AgentRoute::run{id}}); });
        busy->setObjectName(QStringLiteral("agent-run-busy"));
        m_notices->addWidget(busy);
    }
    // A value means the model cannot be used and says why. updateStart makes the same test, so
    // while this agent has no session the notice goes together with a disabled start button.
    if (const auto unavailable = availability(m_agents.app().library(), profile.model)) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, toQString(unavailable->title()),
            toQString(unavailable->message()), QStringLiteral("Open Models"), [this] {
                AppModel &app = m_agents.app();
                if (app.tab() != AppTab::models) {
                    app.setTab(AppTab::models);
                }
            });
        notice->setObjectName(QStringLiteral("agent-run-model-notice"));
        m_notices->addWidget(notice);
    }
}

// Makes all rows anew instead of matching them with the old ones. A click on a row's own button
// can lead back here through the changed signal, a case runClear allows for by deleting later.
void AgentRunScreen::updateFiles() {
    runClear(m_fileRows);
    const auto &granted = m_agents.files().state().granted;
    if (granted.empty()) {
        auto *none = new design::ZorvaText(
            QStringLiteral("None. This agent can read only the files you share here, and access "
                           "ends when the run ends."),
            ZorvaFont::footnote(), ZorvaColor::textSecondary);
        none->setObjectName(QStringLiteral("agent-files-none"));
        m_fileRows->addWidget(none);
    }
    for (const auto &file : granted) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("agent-shared-file"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(ZorvaSpace::sm));
        auto *symbol = new QLabel(row);
        symbol->setPixmap(design::ZorvaSymbols::pixmap(
            QStringLiteral("doc.text"), 16,
            ZorvaColor::textSecondary.resolve(design::ZorvaAppearance::of(this).colorScheme()),
            devicePixelRatioF()));
        line->addWidget(symbol, 0, Qt::AlignVCenter);
        auto *texts = new QWidget(row);
        auto *textColumn = runColumn(texts, ZorvaSpace::xxs);
        auto *name = new design::ZorvaText(toQString(file.name), ZorvaFont::subheadline(),
                                           ZorvaColor::textPrimary, texts);
        name->setMaxLines(2);
        textColumn->addWidget(name);
        // An unknown size leaves out the second line; a known size of 0 bytes is still shown.
        if (file.byteCount) {
            textColumn->addWidget(new design::ZorvaText(formattedByteCount(*file.byteCount),
                                                        ZorvaFont::caption(),
                                                        ZorvaColor::textTertiary, texts));
        }
        line->addWidget(texts, 1);
        // Carries the file's name, so that a screen reader can tell the buttons of several rows
        // apart.
        const QString label = QStringLiteral("Stop sharing ") + toQString(file.name);
        auto *revoke = new design::IconButton(QStringLiteral("xmark.circle.fill"), label,
                                              ZorvaColor::textTertiary, false, row);
        revoke->setObjectName(QStringLiteral("agent-stop-sharing"));
        revoke->setAccessibleName(label);
        // The id is copied into the handler: the loop's reference points into the granted list,
        // which changes with the sharing.
        connect(revoke, &QAbstractButton::clicked, this,
                [this, id = file.id] { m_agents.files().revoke(id); });
        line->addWidget(revoke, 0, Qt::AlignVCenter);
        m_fileRows->addWidget(row);
    }
}

// Runs on each edit of the goal as well as from rebuild, so it touches nothing but the button and
// the activity sign.
void AgentRunScreen::updateStart() {
    const std::optional<agents::AgentProfile> profile = m_agents.profile(m_profileID);
    const bool starting = m_agents.state().isStarting;
    const AgentRunSession *other = m_agents.activeSession();
    // All conditions must hold at once; a goal of three spaces trims to nothing and keeps the
    // button off. The profile is tested first because the last condition reads its model, and the
    // short circuit keeps an empty optional from being dereferenced.
    const bool enabled = profile &&
                         !core::text::trimmed(m_goal->toPlainText().toStdString()).empty() &&
                         !starting && (other == nullptr || other->profile().id == m_profileID) &&
                         !availability(m_agents.app().library(), profile->model);
    m_start->setEnabled(enabled);
    m_starting->setVisible(starting);
}

// Looks up the profile again, so the run begins with what is stored now and not with what was last
// drawn. The check of the button applies the rules of updateStart also to a call that does not
// come from a click.
void AgentRunScreen::start() {
    const std::optional<agents::AgentProfile> profile = m_agents.profile(m_profileID);
    if (!profile || !m_start->isEnabled()) {
        return;
    }
    m_goal->clearFocus();
    // The controller trims the goal and shows its own refusals.
    static_cast<void>(m_agents.start(*profile, m_goal->toPlainText().toStdString()));
}

void AgentRunScreen::importFiles() {
    // While a dialog is held here, another click does not open a second one.
    if (m_importer) {
        return;
    }
    // The handler captures the app and not the page, so a message that comes after the page is
    // gone does not reach into a deleted widget.
    AppModel *app = &m_agents.app();
    m_importer = openShareDialog(*this, m_agents.files(), [app](const QString &message) {
        ui::show(*app, message, design::Toast::Kind::error);
    });
}

// Builds what shows while this agent has no session: notices, goal, files and limits, from top to
// bottom. m_notices and m_fileRows are layouts on widgets of their own, so runClear can empty them
// without removing the goal, the card's title or the share button.
QWidget *AgentRunScreen::compose() {
    auto *compose = new QWidget;
    compose->setObjectName(QStringLiteral("agent-compose"));
    auto *layout = runColumn(compose, ZorvaSpace::lg);
    auto *notices = new QWidget(compose);
    m_notices = runColumn(notices, ZorvaSpace::lg);
    layout->addWidget(notices);
    layout->addWidget(goalField());

    m_filesCard = new design::ZorvaCard(design::ZorvaCard::defaultPadding, design::ZorvaRadius::lg,
                                        std::nullopt, compose);
    m_filesCard->setObjectName(QStringLiteral("agent-files-card"));
    // Clears the layout's own alignment, so it fills the card instead of shrinking to its
    // preferred size.
    m_filesCard->content()->setAlignment(Qt::Alignment());
    auto *title =
        new design::ZorvaText(QStringLiteral("Files shared with this run"),
                              ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                              ZorvaColor::textPrimary, m_filesCard);
    m_filesCard->content()->addWidget(title);
    auto *rows = new QWidget(m_filesCard);
    m_fileRows = runColumn(rows, ZorvaSpace::sm);
    m_filesCard->content()->addWidget(rows);
    auto *share = new design::ZorvaButton(QStringLiteral("Share files"),
                                          design::ZorvaSecondaryButtonStyle{true}, m_filesCard);
    share->setObjectName(QStringLiteral("agent-share-files"));
    share->setIcon(design::ZorvaSymbols::icon(QStringLiteral("plus"), 14, ZorvaColor::textPrimary,
                                              devicePixelRatioF()));
    connect(share, &QAbstractButton::clicked, this, &AgentRunScreen::importFiles);
    m_filesCard->content()->addWidget(share, 0, Qt::AlignLeft);
    layout->addWidget(m_filesCard);

    m_limits =
        new design::ZorvaText(QString(), ZorvaFont::caption(), ZorvaColor::textTertiary, compose);
    m_limits->setObjectName(QStringLiteral("agent-limits"));
    layout->addWidget(m_limits);
    return compose;
}

QWidget *AgentRunScreen::goalField() {
    auto *field = new QWidget;
    auto *layout = runColumn(field, ZorvaSpace::sm);
    layout->addWidget(new design::SectionTitle(QStringLiteral("Goal"), std::nullopt, field));
    m_goal = new QPlainTextEdit;
    m_goal->setObjectName(QStringLiteral("agent-goal"));
    m_goal->setAccessibleName(QStringLiteral("Goal"));
    m_goal->setPlaceholderText(QStringLiteral("What should this agent do?"));
    m_goal->setFont(ZorvaFont::body());
    m_goal->setFrameShape(QFrame::NoFrame);
    // Otherwise Tab would insert a tab character, and the keyboard could not leave the field with
    // it.
    m_goal->setTabChangesFocus(true);
    // The editor's fills are off so that the rounded surface painted by RunGoalFrame shows
    // through.
    m_goal->viewport()->setAutoFillBackground(false);
    m_goal->setAutoFillBackground(false);
    // setGoal comes through here too, as setPlainText also emits textChanged.
    connect(m_goal, &QPlainTextEdit::textChanged, this, &AgentRunScreen::updateStart);
    layout->addWidget(new RunGoalFrame(m_goal, field));
    return field;
}

// Puts the controls of all phases in one row: Start with its activity sign, Stop, and the pair for
// after a run. All but Start are hidden at first, and hidden widgets take no room, so the
// stretches at both ends keep whatever is visible in the middle.
QWidget *AgentRunScreen::bottomBar() {
    m_bar = new RunBottomBar;
    m_bar->setObjectName(QStringLiteral("agent-run-bar"));
    auto *layout = new QHBoxLayout(m_bar);
    layout->setContentsMargins(
        design::margins(ZorvaSpace::lg, ZorvaSpace::md, ZorvaSpace::lg, ZorvaSpace::sm));
    layout->setSpacing(design::pixels(ZorvaSpace::sm));
    layout->addStretch(1);
    m_starting = new design::OrbitActivity(16, m_bar);
    m_starting->setObjectName(QStringLiteral("agent-starting"));
    m_starting->setAccessibleName(QStringLiteral("Starting"));
    m_starting->hide();
    layout->addWidget(m_starting);
    m_start = new design::ZorvaButton(QStringLiteral("Start"),
                                      design::ZorvaPrimaryButtonStyle{false}, m_bar);
    m_start->setObjectName(QStringLiteral("agent-start"));
    m_start->setIcon(design::ZorvaSymbols::icon(QStringLiteral("play.fill"), 14,
                                                ZorvaColor::onAccent, devicePixelRatioF()));
    connect(m_start, &QAbstractButton::clicked, this, &AgentRunScreen::start);
    layout->addWidget(m_start);

    m_stop = new design::ZorvaButton(QStringLiteral("Stop"), design::ZorvaPrimaryButtonStyle{true},
                                     m_bar);
    m_stop->setObjectName(QStringLiteral("agent-stop"));
    m_stop->setAccessibleDescription(
        QStringLiteral("Stops the run immediately, including a pending approval"));
    m_stop->setIcon(design::ZorvaSymbols::icon(QStringLiteral("stop.fill"), 14,
                                               ZorvaColor::onAccent, devicePixelRatioF()));
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        // Read at the click and not captured, because the button outlives the single run; with no
        // session shown, the click does nothing.
        if (m_shown) {
            m_shown->stop();
        }
    });
    m_stop->hide();
    layout->addWidget(m_stop);

    // A widget around both buttons, so that one call shows or hides the pair and their spacing
    // together.
    m_after = new QWidget(m_bar);
    auto *after = new QHBoxLayout(m_after);
    after->setContentsMargins(0, 0, 0, 0);
    after->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *audit = new design::ZorvaButton(QStringLiteral("Audit trail"),
                                          design::ZorvaSecondaryButtonStyle{false}, m_after);
    audit->setObjectName(QStringLiteral("agent-open-audit"));
    connect(audit, &QAbstractButton::clicked, this, [this] {
        // Takes the record's id at the click, so the trail opened belongs to the run shown at that
        // moment.
        if (m_shown) {
            m_path.push(AgentRoute{AgentRoute::audit{m_shown->recordID()}});
        }
    });
    after->addWidget(audit);
    auto *again = new design::ZorvaButton(QStringLiteral("New run"),
                                          design::ZorvaPrimaryButtonStyle{false}, m_after);
    again->setObjectName(QStringLiteral("agent-new-run"));
    connect(again, &QAbstractButton::clicked, this, &AgentRunScreen::newRun);
    after->addWidget(again);
    m_after->hide();
    layout->addWidget(m_after);
    layout->addStretch(1);
    return m_bar;
}

} // namespace zorva::ui
