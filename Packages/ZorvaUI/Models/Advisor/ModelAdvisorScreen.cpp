/*
 * Builds the advisor page: goal tiles on top, a middle part with the explanation, a busy row or
 * the result, and the facts about the device below. A click on a tile goes to the controller's
 * choose(), and the controller's signals come back to rebuild the parts they affect. Parts are
 * replaced whole rather than updated, so what must outlast a rebuild, such as the open state of
 * the left-out list and the entrance clock, is kept in the screen. Changes in the on-device models
 * also rebuild parts and, when the installed list differs, repeat the run.
 */
#include "ZorvaUI/Models/Advisor/ModelAdvisorScreen.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Support/BulletList.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace zorva::ui {

namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using local::AdvisorGoal;

using hubtext::bytes;
using hubtext::text;

design::ZorvaText *wrapped(const QString &value, const QFont &font, design::DynamicColor color,
                           QWidget *parent) {
    return new design::ZorvaText(value, font, color, parent);
}

// A goal's selectable tile.
class GoalButton final : public QAbstractButton {
public:
    // The look is fixed by `selected` at construction: icon, colours and weight are not updated
    // later. A change of goal is shown by making new tiles in rebuildGoals().
    GoalButton(AdvisorGoal goal, bool selected, QWidget *parent)
        : QAbstractButton(parent) {
        setCheckable(true);
        setChecked(selected);
        setObjectName(QStringLiteral("advisor-goal-") + ui::text(core::rawValue(goal)));
        setAccessibleName(ui::text(local::title(goal)));
        setMinimumHeight(52);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(design::margins(design::ZorvaSpace::md, design::ZorvaSpace::sm));
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        row->addWidget(new design::SymbolImage(
            selected ? QStringLiteral("checkmark.circle.fill") : symbol(goal), 20,
            selected ? ZorvaColor::onAccent : ZorvaColor::violet, this));
        QFont font = ZorvaFont::subheadline();
        font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        auto *title =
            new design::ZorvaText(ui::text(local::title(goal)), font,
                                  selected ? ZorvaColor::onAccent : ZorvaColor::textPrimary, this);
        // The row's height is the tile's: the title sits in its middle, beside the icon.
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(title, 1);
    }
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // Left empty so that a click does not flip the checked state. The controller's goal decides
    // it; otherwise a second click on the chosen tile would uncheck it, and no goalChanged would
    // follow to rebuild it.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        // Inset by half a pixel so that the one-pixel outline, centred on the path, stays inside
        // the widget. On a tile 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to
        // 1 and 99 to 100.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(
            (isChecked() ? ZorvaColor::accentFill : ZorvaColor::surface).resolve(scheme));
        painter.setPen(isChecked() ? QPen(Qt::NoPen) : QPen(ZorvaColor::stroke.resolve(scheme), 1));
        painter.drawRoundedRect(box, design::ZorvaRadius::md, design::ZorvaRadius::md);
        design::FocusRing::paint(painter, *this,
                                 design::FocusRing::shape(QRectF(rect()), design::ZorvaRadius::md));
    }
    void focusInEvent(QFocusEvent *event) override {
        design::FocusRing::focusIn(*this, event->reason());
        QAbstractButton::focusInEvent(event);
    }
};

// The left-out toggle's chevron, pointing down when closed and up when open.
class TurningChevron final : public QWidget {
public:
    TurningChevron(bool open, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("advisor-excluded-chevron"));
        // The side follows the caption font's point size, rounded to whole pixels: 11.5 gives 12.
        const int side = static_cast<int>(std::lround(ZorvaFont::caption().pointSizeF()));
        setFixedSize(side, side);
        setAngle(open ? 180 : 0);
    }

    // Turns to `open`'s angle with the preset, from the other one.
    void turn(bool open, const design::MotionPreset &preset) {
        // The animation is a child of the chevron, so it goes with the widget if a rebuild removes
        // that before the turn has ended.
        auto *run = new design::MotionAnimation(preset, this);
        run->setStartValue(open ? 0.0 : 180.0);
        run->setEndValue(open ? 180.0 : 0.0);
        connect(run, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setAngle(value.toDouble()); });
        // The constructor has already set the final angle. Going back to the start value here
        // keeps a paint before the animation's first step from showing the chevron already turned.
        setAngle(run->startValue().toDouble());
        run->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // At angles between 0 and 180 the pixmap is resampled; smoothing keeps its edges from
        // looking jagged during the turn.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor tint =
            ZorvaColor::textTertiary.resolve(design::ZorvaAppearance::of(this).colorScheme());
        const QPixmap symbol = design::ZorvaSymbols::pixmap(QStringLiteral("chevron.down"), width(),
                                                            tint, devicePixelRatioF());
        // The origin moves to the centre before the rotation, and the pixmap is drawn from minus
        // half its size, so it turns about its own middle. With a side of 12 the drawing starts at
        // (-6, -6).
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        painter.drawPixmap(QPointF(-width() / 2.0, -height() / 2.0), symbol);
    }

private:
    void setAngle(double angle) {
        m_angle = angle;
        // Mirrors the private angle as a dynamic property, so it can be read from outside through
        // QObject.
        setProperty("angle", angle);
        update();
    }

    double m_angle = 0;
};

// The plain toggle over the left-out models: its title, a spacer and the chevron.
class ExcludedToggle final : public QAbstractButton {
public:
    // Built for one state, like the goal tiles: a click changes nothing in here. The screen flips
    // its own flag and makes a new toggle with the other `open` value.
    ExcludedToggle(const QString &title, bool open, QWidget *parent)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("advisor-excluded"));
        setAccessibleName(title);
        setAccessibleDescription(open ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *label =
            new design::ZorvaText(title, ZorvaFont::subheadline(), ZorvaColor::textPrimary, this);
        // Lets a press on the title pass through to the button beneath, so the row reacts as one
        // control.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        m_chevron = new TurningChevron(open, this);
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }

    [[nodiscard]] TurningChevron *chevron() const { return m_chevron; }
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        design::FocusRing::paintAround(*this, design::ZorvaRadius::sm);
    }
    void focusInEvent(QFocusEvent *event) override {
        design::FocusRing::focusIn(*this, event->reason());
        QAbstractButton::focusInEvent(event);
    }

private:
    // Owned by this toggle as its Qt parent; it must not be kept beyond the toggle, which a
    // rebuild of the middle part replaces.
    TurningChevron *m_chevron;
};

// `piece` alone in a holder of its own: its entrance moves it within the holder and never
// against the page's layout.
QWidget *held(QWidget *piece, QWidget *parent) {
    auto *holder = new QWidget(parent);
    column(holder, 0)->addWidget(piece);
    return holder;
}

} // namespace

// The plural is chosen by comparing with one, so zero takes the plural: "0 models left out", "1
// model left out", "2 models left out".
QString ModelAdvisorScreen::excludedTitle(std::size_t count) {
    return QString::number(count) + QStringLiteral(" model") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" left out");
}

// Only the first character changes, so names and units further on keep their case: "needs 8 GB"
// becomes "Needs 8 GB". An empty reason stays empty.
QString ModelAdvisorScreen::capitalised(const std::string &reason) {
    QString out = QString::fromStdString(reason);
    if (!out.isEmpty()) {
        out = out.left(1).toUpper() + out.mid(1);
    }
    return out;
}

// Takes at most the first two reasons in their given order: "fits in memory", "is small" and a
// third one give "Fits in memory. Is small." An empty list would give a lone full stop, so
// pickCard() calls this only when there are reasons.
QString ModelAdvisorScreen::shortReasons(const std::vector<std::string> &reasons) {
    QStringList pieces;
    for (std::size_t i = 0; i < std::min<std::size_t>(2, reasons.size()); ++i) {
        pieces << capitalised(reasons[i]);
    }
    return pieces.join(QStringLiteral(". ")) + QStringLiteral(".");
}

// `noneYet` matters just for zero: (0, true) gives "None yet", (0, false) gives "0 models", and
// (1, true) gives "1 model".
QString ModelAdvisorScreen::modelCount(std::size_t count, bool noneYet) {
    if (count == 0 && noneYet) {
        return QStringLiteral("None yet");
    }
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" model") : QStringLiteral(" models"));
}

// Decides whether a card's download button opens the detail page instead of downloading: it does
// when the licence facts carry a note or the card is not mirrored.
bool ModelAdvisorScreen::licenceFirst(const local::LocalModelCard &card) {
    const LicenceFacts facts(card);
    return facts.note.has_value() || !facts.mirrored;
}

ModelAdvisorScreen::ModelAdvisorScreen(AppModel &app,
                                       std::function<void(const std::string &)> openDetail,
                                       QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_openDetail(std::move(openDetail))
    , m_controller(new ModelAdvisorController(app.runner(), this)) {
    setObjectName(QStringLiteral("advisor"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("advisor-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the page's width the same when a result or the opened list
    // makes the page taller, so the texts do not wrap anew.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *page = new QWidget(scroll);
    auto *stack = new QVBoxLayout(page);
    stack->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    stack->setSpacing(design::pixels(design::ZorvaSpace::xl));

    auto *goals = new QWidget(page);
    auto *goalColumn = column(goals, design::pixels(design::ZorvaSpace::md));
    goalColumn->addWidget(new design::SectionTitle(QStringLiteral("What do you want a model for?"),
                                                   std::nullopt, goals));
    auto *grid = new QWidget(goals);
    grid->setObjectName(QStringLiteral("advisor-goals"));
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    goalColumn->addWidget(grid);
    stack->addWidget(goals);
    auto *middle = new QWidget(page);
    // The middle and device holders stay for the screen's life, and the rebuilds exchange the one
    // widget inside them. That keeps both parts at their place in the page's stack.
    m_middle = column(middle, 0);
    stack->addWidget(middle);
    auto *device = new QWidget(page);
    m_device = column(device, 0);
    stack->addWidget(device);
    stack->addStretch(1);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    design::zorvaBackdrop(scroll, 0.4);

    // The starting point for the comparison in the installedChanged handler below; without it the
    // first such signal would look like a change whenever something was installed.
    for (const auto &model : m_app.local().installed()) {
        m_installedIDs.push_back(model.id());
    }
    connect(m_controller, &ModelAdvisorController::goalChanged, this,
            &ModelAdvisorScreen::rebuildGoals);
    connect(m_controller, &ModelAdvisorController::recommendationChanged, this, [this] {
        // The clock must start before the rebuild, because entering() reads it to decide whether
        // the new pieces are animated.
        m_entrance.start();
        rebuildMiddle();
    });
    connect(m_controller, &ModelAdvisorController::isWorkingChanged, this,
            &ModelAdvisorScreen::rebuildMiddle);
    LocalModels &local = m_app.local();
    connect(&local, &LocalModels::installedChanged, this, [this] {
        std::vector<std::string> ids;
        for (const auto &model : m_app.local().installed()) {
            ids.push_back(model.id());
        }
        // The signal can come with the same list, and then no new run is needed. The comparison is
        // by position, so a changed order counts as a change too.
        if (ids == m_installedIDs) {
            return;
        }
        m_installedIDs = std::move(ids);
        // Before a goal is chosen there is nothing to recompute. Afterwards the same goal is
        // chosen again, so the run reads the new installed set.
        if (m_controller->goal()) {
            m_controller->choose(*m_controller->goal(), m_app.local());
        }
    });
    // Cards show download progress and the Chat or Download button, so both signals redraw them.
    // For installedChanged this runs after the handler above, since Qt calls slots in the order
    // they were connected; a run started there already shows as "Updating…".
    for (const auto signal : {&LocalModels::statusesChanged, &LocalModels::installedChanged}) {
        connect(&local, signal, this, &ModelAdvisorScreen::rebuildMiddle);
    }
    for (const auto signal : {&LocalModels::registryChanged, &LocalModels::measurementsChanged}) {
        connect(&local, signal, this, &ModelAdvisorScreen::rebuildDevice);
    }
    // The signals report just later changes, so the first contents are made here. The rebuilds
    // look up the goal grid and the two holders, which therefore have to exist by now.
    rebuildGoals();
    rebuildMiddle();
    rebuildDevice();
}

ModelAdvisorScreen::~ModelAdvisorScreen() = default;

// Uses the enumerator's value as an index into buttons that were added in allCases order. It finds
// the right one as long as that order matches the values counted from zero.
QAbstractButton *ModelAdvisorScreen::goalButton(AdvisorGoal goal) const {
    return m_goalButtons.at(static_cast<std::size_t>(goal));
}

void ModelAdvisorScreen::rebuildGoals() {
    // The grid is found by the object name given in the constructor, and the cast relies on its
    // layout being a QGridLayout. The name and the layout type must be changed in both places
    // together.
    auto *grid =
        static_cast<QGridLayout *>(findChild<QWidget *>(QStringLiteral("advisor-goals"))->layout());
    for (QAbstractButton *button : m_goalButtons) {
        grid->removeWidget(button);
        // Deletion is deferred because this often runs inside the clicked signal of one of these
        // very buttons: the click calls choose(), which emits goalChanged. Deleting at once would
        // destroy the button while its signal is still being sent.
        button->deleteLater();
    }
    m_goalButtons.clear();
    int index = 0;
    for (const AdvisorGoal goal : core::allCases<AdvisorGoal>()) {
        // Before a goal is chosen the controller's optional is empty and equals no goal, so no
        // tile is selected.
        auto *button = new GoalButton(goal, m_controller->goal() == goal, grid->parentWidget());
        connect(button, &QAbstractButton::clicked, this,
                [this, goal] { m_controller->choose(goal, m_app.local()); });
        // Fills two columns row by row: index 0 goes to row 0, column 0; index 3 to row 1, column
        // 1; index 4 to row 2, column 0.
        grid->addWidget(button, index / 2, index % 2);
        m_goalButtons.push_back(button);
        ++index;
    }
    // Equal stretch gives both columns the same share of the width, whatever the length of their
    // titles.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

void ModelAdvisorScreen::rebuildMiddle() {
    if (m_middleContent) {
        m_middle->removeWidget(m_middleContent);
        // Deferred, since a click inside the old content can lead here: the left-out toggle calls
        // this function from its own clicked handler.
        m_middleContent->deleteLater();
        m_middleContent = nullptr;
    }
    QWidget *owner = m_middle->parentWidget();
    // An existing result comes before the working state, so it stays visible while a newer run
    // computes. The busy row therefore appears just until the first result.
    if (const auto &recommendation = m_controller->recommendation()) {
        m_middleContent = result(*recommendation);
    } else if (m_controller->isWorking()) {
        m_middleContent = new QWidget(owner);
        m_middleContent->setObjectName(QStringLiteral("advisor-working"));
        m_middleContent->setMinimumHeight(80);
        auto *row = new QHBoxLayout(m_middleContent);
        row->setSpacing(design::pixels(design::ZorvaSpace::md));
        row->addStretch(1);
        row->addWidget(new design::BusyIndicator(QString(), m_middleContent), 0, Qt::AlignVCenter);
        row->addWidget(wrapped(QStringLiteral("Comparing models…"), ZorvaFont::subheadline(),
                               ZorvaColor::textSecondary, m_middleContent),
                       0, Qt::AlignVCenter);
        row->addStretch(1);
    } else {
        auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                           std::nullopt, owner);
        card->setObjectName(QStringLiteral("advisor-explanation"));
        // Held at the top, the lone sentence would get the height of its one-line size hint and
        // lose its second line.
        card->content()->setAlignment(Qt::AlignLeft);
        card->addContent(wrapped(
            QStringLiteral("The advisor compares the catalogue's models with this device's "
                           "memory, their categories, and the speeds that were really measured. "
                           "It suggests a fit for one goal; it does not rank models in general."),
            ZorvaFont::footnote(), ZorvaColor::textSecondary, card));
        m_middleContent = card;
    }
    m_middle->addWidget(m_middleContent);
}

// Makes the page for one recommendation from top to bottom: the suggestion, the alternatives, the
// left-out models and a closing note. The two middle sections are omitted when their lists are
// empty. The pieces go in through entering(), so they appear together.
QWidget *ModelAdvisorScreen::result(const local::Recommendation &recommendation) {
    auto *out = new QWidget(m_middle->parentWidget());
    out->setObjectName(QStringLiteral("advisor-result"));
    QVBoxLayout *stack = column(out, design::pixels(design::ZorvaSpace::xl));

    auto *suggestion = new QWidget(out);
    QVBoxLayout *suggestionColumn = column(suggestion, design::pixels(design::ZorvaSpace::md));
    auto *heading = new design::SectionTitle(
        QStringLiteral("For ") + text(local::phrase(recommendation.goal)),
        m_controller->isWorking() ? std::optional(QStringLiteral("Updating…")) : std::nullopt,
        suggestion);
    heading->setObjectName(QStringLiteral("advisor-result-title"));
    suggestionColumn->addWidget(heading);
    if (!recommendation.primary) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::info, QStringLiteral("Nothing suitable"),
            QString::fromStdString(
                recommendation.nothingSuitableReason.value_or(recommendation.headline())),
            std::nullopt, nullptr, suggestion);
        notice->setObjectName(QStringLiteral("advisor-nothing"));
        suggestionColumn->addWidget(notice);
    } else {
        suggestionColumn->addWidget(pickCard(*recommendation.primary, true));
    }
    stack->addWidget(entering(suggestion, out));

    if (!recommendation.alternatives.empty()) {
        auto *alternatives = new QWidget(out);
        QVBoxLayout *alternativesColumn =
            column(alternatives, design::pixels(design::ZorvaSpace::md));
        // Without a primary pick these models are not alternatives to something, so the section is
        // titled as the closest candidates.
        auto *title = new design::SectionTitle(
            recommendation.primary ? QStringLiteral("Alternatives")
                                   : QStringLiteral("Closest candidates"),
            QString::number(recommendation.alternatives.size()), alternatives);
        title->setObjectName(QStringLiteral("advisor-alternatives-title"));
        alternativesColumn->addWidget(title);
        for (const auto &pick : recommendation.alternatives) {
            alternativesColumn->addWidget(pickCard(pick, false));
        }
        stack->addWidget(entering(alternatives, out));
    }
    if (!recommendation.excluded.empty()) {
        stack->addWidget(entering(excludedList(recommendation), out));
    }
    stack->addWidget(
        entering(wrapped(QStringLiteral("A suggestion is a fit for this goal on this device, "
                                        "drawn from the facts listed. It is not a claim that "
                                        "a model is the best one."),
                         ZorvaFont::caption(), ZorvaColor::textTertiary, out),
                 out));
    return out;
}

// The clock is invalid until the first recommendation arrives, so earlier pages do not animate.
// After that the entrance lasts for the preset's duration; with a duration of 0 no elapsed time is
// below it and the pieces are in place at once.
bool ModelAdvisorScreen::entranceRuns() const {
    return m_entrance.isValid() &&
           m_entrance.elapsed() <
               design::zorvaAnimation(*this, design::ZorvaMotion::standard()).durationMs();
}

// Returns the holder, which is what the caller must add to its layout; the piece already sits
// inside it.
QWidget *ModelAdvisorScreen::entering(QWidget *piece, QWidget *parent) {
    QWidget *holder = held(piece, parent);
    // A page made again while the result still enters (the end of the work follows the result
    // at once) takes the entrance up where it was.
    if (entranceRuns()) {
        design::MotionAnimation *run =
            design::animateAppear(*piece, design::Edge::bottom, true,
                                  design::zorvaAnimation(*this, design::ZorvaMotion::standard()));
        // Skips the part of the entrance that has already passed. A page rebuilt 120 ms after the
        // result arrived starts its animation at 120 ms, so it ends when the first one would have
        // ended instead of starting over.
        run->setCurrentTime(static_cast<int>(m_entrance.elapsed()));
    }
    return holder;
}

// Builds the collapsible card of left-out models for the current value of m_showExcluded. The flag
// is kept in the screen, so the list stays open or closed when progress or a new result rebuilds
// the middle part.
QWidget *ModelAdvisorScreen::excludedList(const local::Recommendation &recommendation) {
    auto *card =
        new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, m_middle->parentWidget());
    card->content()->setSpacing(0);
    auto *toggle =
        new ExcludedToggle(excludedTitle(recommendation.excluded.size()), m_showExcluded, card);
    // Inside the flip's transaction the chevron turns and the list enters; otherwise both are
    // in place at once.
    const std::optional<design::MotionPreset> flip = design::ZorvaMotion::currentTransaction();
    if (flip) {
        toggle->chevron()->turn(m_showExcluded, *flip);
    }
    // The flip and the rebuild run inside a motion transaction, and the rebuild comes back into
    // this function, where `flip` then holds the preset. Rebuilds set off by other signals find no
    // transaction of this click, so the chevron and the list do not animate again.
    connect(toggle, &QAbstractButton::clicked, this, [this] {
        design::withZorvaMotion(design::ZorvaMotion::standard(),
                                design::ZorvaAppearance::of(this).reduceMotion(), [this] {
                                    m_showExcluded = !m_showExcluded;
                                    rebuildMiddle();
                                });
    });
    card->addContent(toggle);
    if (m_showExcluded) {
        auto *list = new QWidget(card);
        list->setObjectName(QStringLiteral("advisor-excluded-list"));
        auto *listColumn = new QVBoxLayout(list);
        listColumn->setContentsMargins(design::margins(
            design::ZorvaSpace::lg, 0, design::ZorvaSpace::lg, design::ZorvaSpace::md));
        listColumn->setSpacing(design::pixels(design::ZorvaSpace::sm));
        for (const auto &exclusion : recommendation.excluded) {
            // The excluded model's card may not be found; the entry then shows the bare model
            // identifier in place of the display name.
            const auto found = ui::card(m_app.local(), exclusion.modelID);
            auto *entry = new QWidget(list);
            QVBoxLayout *entryColumn = column(entry, design::pixels(design::ZorvaSpace::xxs));
            const QString name = found ? QString::fromStdString(found->displayName)
                                       : QString::fromStdString(exclusion.modelID);
            entryColumn->addWidget(
                wrapped(name, ZorvaFont::captionEmphasis(), ZorvaColor::textPrimary, entry));
            entryColumn->addWidget(wrapped(QString::fromStdString(exclusion.reason),
                                           ZorvaFont::caption(), ZorvaColor::textSecondary, entry));
            // Joins name and reason, so assistive technology can read an entry as one item instead
            // of two unrelated texts.
            entry->setAccessibleName(name + QStringLiteral(", ") +
                                     QString::fromStdString(exclusion.reason));
            listColumn->addWidget(entry);
        }
        card->addContent(held(list, card));
        // Not inside an entering piece: one fading widget may not hold another.
        if (flip && !entranceRuns()) {
            design::animateAppear(*list, design::Edge::top, true);
        }
    }
    return card;
}

// Builds the card for one suggested model. The primary pick gets a tint, a larger logo and its
// full list of reasons; an alternative gets at most two reasons in one line. The buttons depend on
// whether the model is installed and how its download stands, which is why status changes rebuild
// the middle part.
QWidget *ModelAdvisorScreen::pickCard(const local::Recommendation::Pick &pick, bool isPrimary) {
    const local::LocalModelCard &card = pick.card;
    const QString id = QString::fromStdString(card.id);
    LocalModels &local = m_app.local();
    const auto statusFound = local.statuses().find(card.id);
    // Null when the model has no download entry. It points into the library's map, so it is used
    // while this card is built and is not captured by the button handlers.
    const local::DownloadStatus *status =
        statusFound == local.statuses().end() ? nullptr : &statusFound->second;
    const bool installed = isInstalled(local, card.id);

    auto *out = new design::ZorvaCard(
        design::ZorvaSpace::lg, design::ZorvaRadius::lg,
        isPrimary ? std::optional(ZorvaColor::accentSoft) : std::nullopt, m_middle->parentWidget());
    out->setObjectName(isPrimary ? QStringLiteral("advisor-primary")
                                 : QStringLiteral("advisor-alternative-") + id);
    out->content()->setSpacing(design::pixels(design::ZorvaSpace::md));

    auto *top = new QWidget(out);
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addWidget(new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, card.id),
                                    card.publisher, isPrimary ? 44 : 36, top),
                   0, Qt::AlignTop);
    QVBoxLayout *facts = new QVBoxLayout;
    facts->setSpacing(design::pixels(design::ZorvaSpace::xs));
    if (isPrimary) {
        facts->addWidget(
            wrapped(QStringLiteral("SUGGESTED FIT"), ZorvaFont::micro(), ZorvaColor::violet, top));
    }
    facts->addWidget(wrapped(QString::fromStdString(card.displayName),
                             isPrimary ? ZorvaFont::headline() : ZorvaFont::bodyEmphasis(),
                             ZorvaColor::textPrimary, top));
    QStringList pieces;
    // The parameter count is optional; without it the line starts with the quantization and leaves
    // no empty place or stray separator.
    if (card.parameterCount) {
        pieces << ModelFormat::parameters(*card.parameterCount);
    }
    pieces << QString::fromStdString(card.quantization) << bytes(card.totalBytes);
    facts->addWidget(wrapped(pieces.join(QStringLiteral(" · ")), ZorvaFont::caption(),
                             ZorvaColor::textSecondary, top));
    facts->addWidget(new CompatibilityLabel(pick.compatibility, top));
    if (pick.isExperimental) {
        facts->addWidget(new design::ZorvaBadge(QStringLiteral("Experimental"),
                                                QStringLiteral("flask"),
                                                design::ZorvaBadge::Tone::warning, top),
                         0, Qt::AlignLeft);
    }
    row->addLayout(facts, 1);
    out->addContent(top);

    if (isPrimary) {
        QStringList reasons;
        for (const auto &reason : pick.reasons) {
            reasons << capitalised(reason);
        }
        out->addContent(new BulletList(reasons, out));
    } else if (!pick.reasons.empty()) {
        out->addContent(wrapped(shortReasons(pick.reasons), ZorvaFont::caption(),
                                ZorvaColor::textSecondary, out));
    }
    // Progress is shown for a model not yet installed, in whatever phase its download is except
    // cancelled. After a cancellation the card returns to a plain download button.
    if (status && !installed &&
        status->phase.kind() != local::DownloadStatus::Phase::Kind::cancelled) {
        out->addContent(new DownloadProgressView(*status, out));
    }

    auto *actions = new QWidget(out);
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    const design::ZorvaSecondaryButtonStyle compact{true};
    QPointer<ModelAdvisorScreen> self(this);
    if (installed) {
        auto *chat = new design::ZorvaButton(QStringLiteral("Chat"), compact, actions);
        chat->setObjectName(QStringLiteral("advisor-chat-") + id);
        // The identifier is copied into the handler. `pick` belongs to the controller's
        // recommendation, which a later run can replace while this button still exists.
        connect(chat, &QAbstractButton::clicked, this, [this, id = card.id] {
            static_cast<void>(newConversation(m_app, core::ModelRef(core::ProviderKind::mlx, id),
                                              {}, std::nullopt));
        });
        actionRow->addWidget(chat);
    }
    // Offered when the model is not installed and no download of it is active, so a running one
    // cannot be started twice from here. During an active download the card has neither Chat nor
    // Download, just the progress and "View card".
    if (!installed && (!status || !status->phase.isActive())) {
        auto *download = new design::ZorvaButton(
            QStringLiteral("Download ") + bytes(card.totalBytes), compact, actions);
        download->setObjectName(QStringLiteral("advisor-download-") + id);
        // Worked out once while building, so the accessible description and the click handler
        // agree on what the button does.
        const bool review = licenceFirst(card);
        if (review) {
            download->setAccessibleDescription(
                QStringLiteral("Shows the licence conditions first"));
        }
        connect(download, &QAbstractButton::clicked, this, [this, self, card, review] {
            // With conditions to show, the click opens the detail page and returns without
            // downloading. If no openDetail callback was given, it does nothing.
            if (review) {
                if (m_openDetail) {
                    m_openDetail(card.id);
                }
                return;
            }
            m_app.local().download(card).then(this, [self](const LocalResult &failure) {
                // The download can end long after the click, so the handler checks that the screen
                // still exists before it reaches the app through it. A set result means failure
                // and becomes an error toast; success shows no toast here.
                if (self && failure) {
                    self->m_app.setToast(design::Toast(QString::fromStdString(failure->message()),
                                                       design::Toast::Kind::error));
                }
            });
        });
        actionRow->addWidget(download);
    }
    auto *view = new design::ZorvaButton(QStringLiteral("View card"), compact, actions);
    view->setObjectName(QStringLiteral("advisor-card-") + id);
    connect(view, &QAbstractButton::clicked, this, [this, id = card.id] {
        if (m_openDetail) {
            m_openDetail(id);
        }
    });
    actionRow->addWidget(view);
    actionRow->addStretch(1);
    out->addContent(actions);
    return out;
}

// Replaces the facts card as a whole. It reads the registry, the measurements and the device at
// the time of the call, and the constructor connects it to registryChanged and measurementsChanged
// so that the counts keep up.
void ModelAdvisorScreen::rebuildDevice() {
    if (m_deviceContent) {
        m_device->removeWidget(m_deviceContent);
        m_deviceContent->deleteLater();
    }
    const LocalModels &local = m_app.local();
    m_deviceContent = new QWidget(m_device->parentWidget());
    m_deviceContent->setObjectName(QStringLiteral("advisor-device"));
    QVBoxLayout *stack = column(m_deviceContent, design::pixels(design::ZorvaSpace::md));
    stack->addWidget(new design::SectionTitle(QStringLiteral("What the advisor used"), std::nullopt,
                                              m_deviceContent));
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, m_deviceContent);
    card->content()->setSpacing(0);
    const local::DeviceFacts &device = local.device();
    // Counts the measurements taken on this device; ones from another device are in the list but
    // do not count here.
    const auto onThis = static_cast<std::size_t>(
        std::count_if(local.measurements().begin(), local.measurements().end(),
                      [&](const local::ModelMeasurement &m) { return m.wasTaken(device); }));
    // Counts the registry's cards that carry a verified value. This is separate from the count
    // above: a model can be in both, in one or in neither.
    const auto verified = static_cast<std::size_t>(
        std::count_if(local.registry().entries().begin(), local.registry().entries().end(),
                      [](const auto &entry) { return entry.card.verified.has_value(); }));
    const QString noun = text(core::DeviceName::noun);
    // A local table keeps the rows' order and texts in one place; the loop below turns each entry
    // into a FactRow. The two measured rows differ at zero: the first says "None yet", the second
    // "0 models".
    const struct {
        QString label;
        QString value;
        bool mono;
    } rows[] = {
        {QStringLiteral("Device"), QString::fromStdString(local.deviceName()), true},
        {QStringLiteral("Memory"), bytes(device.physicalMemoryBytes), false},
        {QStringLiteral("System"), QString::fromStdString(device.osVersion), false},
        {QStringLiteral("Models considered"), QString::number(local.registry().entries().size()),
         false},
        {QStringLiteral("Measured on this ") + noun, modelCount(onThis, true), false},
        {QStringLiteral("Measured on the verification ") + noun, modelCount(verified, false),
         false},
    };
    for (const auto &row : rows) {
        card->addContent(new FactRow(row.label, row.value, std::nullopt, row.mono, card));
    }
    stack->addWidget(card);
    m_device->addWidget(m_deviceContent);
}

} // namespace zorva::ui
