/*
 * Builds the sheet that asks the user to allow or deny one agent tool call. The constructor stacks
 * a title bar, a scrolling column with the details of the request, and a bar of choices below it.
 * Decisions leave through the m_resolve callback and a stop through m_stopRun; the sheet neither
 * closes nor changes itself afterwards. The arguments and the deny reason sit in boxes that start
 * hidden, and each toggle flips a flag and then brings its box and its control in line with it.
 * The deny button reads that flag and the editor only when clicked.
 */
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaButtonStyle.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace zorva::ui {

namespace {

using design::DynamicColor;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaRadius;
using design::ZorvaSpace;

// A panel filled with a token colour, rounded and outlined when asked.
class ApprovalPanel final : public QWidget {
public:
    // The border is drawn only with a radius above zero; a rounded panel given none gets a
    // transparent outline.
    ApprovalPanel(DynamicColor fill, double radius, std::optional<DynamicColor> border,
                  QWidget *parent)
        : QWidget(parent)
        , m_fill(fill)
        , m_radius(radius)
        , m_border(border) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // Looked up at each paint, so a repaint after a change of appearance uses the new colours.
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        if (m_radius <= 0) {
            painter.fillRect(rect(), m_fill.resolve(scheme));
            return;
        }
        // Inset by half a pixel so that a one-pixel outline, centred on the edge, stays inside the
        // widget: a panel 100 by 40 is drawn from 0.5 to 99.5 and from 0.5 to 39.5.
        design::paintContinuousRect(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                    m_radius, m_fill.resolve(scheme),
                                    m_border ? m_border->resolve(scheme) : QColor(Qt::transparent));
    }

private:
    DynamicColor m_fill;
    double m_radius;
    std::optional<DynamicColor> m_border;
};

// A chromeless row, laid out by its children, that acts on a click or Space anywhere in it. A
// plain widget, so that the design system's accessibility (one element with a value) answers
// for it.
class ApprovalRowButton final : public QWidget {
public:
    // `onClick` is called without a check, so it must hold a function.
    ApprovalRowButton(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick)) {
        // Fixed means the height comes from sizeHint() alone, while the width takes what the
        // column gives.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    [[nodiscard]] QSize sizeHint() const override {
        // Without a layout the content size is (-1, -1), so the height becomes the hit size; a
        // layout taller than that sets the height itself.
        const QSize content = layout() != nullptr ? layout()->sizeHint() : QSize();
        return {content.width(), std::max(content.height(), design::pixels(ZorvaSpace::hit))};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Releasing outside the row calls the click off, as with an ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onClick();
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Space) {
            m_onClick();
            return;
        }
        // Keys other than Space go to the base class, which leaves them to the parent widgets.
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

// A one-point line in the stroke colour.
QWidget *approvalDivider(QWidget *parent) {
    auto *line = new ApprovalPanel(ZorvaColor::stroke, 0, std::nullopt, parent);
    line->setFixedHeight(1);
    return line;
}

QLabel *selectablePlain(const QString &text, const QFont &font, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // By default QLabel guesses the format and could render text that looks like HTML as markup;
    // this shows the characters exactly as given.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QVBoxLayout *approvalColumn(QWidget *owner, double spacing, double margin = 0) {
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(design::margins(margin));
    column->setSpacing(design::pixels(spacing));
    return column;
}

} // namespace

AgentApprovalSheet::RiskBadge AgentApprovalSheet::riskBadge(agents::ToolRisk risk) {
    using Tone = design::ZorvaBadge::Tone;
    switch (risk) {
    case agents::ToolRisk::safe:
        return {QStringLiteral("No access to your data"), QStringLiteral("checkmark.shield"),
                Tone::success};
    case agents::ToolRisk::readsUserData:
        return {QStringLiteral("Reads your data"), QStringLiteral("eye"), Tone::cyan};
    case agents::ToolRisk::writesUserData:
        return {QStringLiteral("Writes a file"), QStringLiteral("square.and.pencil"),
                Tone::warning};
    case agents::ToolRisk::sendsDataExternally:
        return {QStringLiteral("Sends data to a website"), QStringLiteral("arrow.up.right.circle"),
                Tone::warning};
    case agents::ToolRisk::destructive:
        // Leaves the switch for the strongest badge, which a value outside the enumerators gets as
        // well, so an unknown risk is not understated.
        break;
    }
    return {QStringLiteral("Changes or deletes data"), QStringLiteral("exclamationmark.triangle"),
            Tone::danger};
}

AgentApprovalSheet::AgentApprovalSheet(agents::ApprovalRequest request, Resolve resolve,
                                       std::function<void()> stopRun, QWidget *parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_resolve(std::move(resolve))
    , m_stopRun(std::move(stopRun)) {
    setObjectName(QStringLiteral("approval-sheet"));
    auto *frame = approvalColumn(this, 0);

    // The navigation bar: the stop in the cancellation place, the title in the middle.
    auto *stop = new design::TextButton(QStringLiteral("Stop run"), ZorvaFont::body(),
                                        ZorvaColor::danger, this);
    stop->setObjectName(QStringLiteral("approval-stop-run"));
    connect(stop, &QAbstractButton::clicked, this, [this] { m_stopRun(); });
    auto *title = new design::ZorvaText(QStringLiteral("Approval needed"), ZorvaFont::headline(),
                                        ZorvaColor::textPrimary, this);
    title->setObjectName(QStringLiteral("approval-title"));
    title->setAlignment(Qt::AlignCenter);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(design::margins(ZorvaSpace::lg, ZorvaSpace::s10));
    bar->addWidget(stop);
    bar->addWidget(title, 1);
    // As wide as the stop button, to keep the title in the middle of the bar. Margins and gaps
    // aside, a bar of 400 with a button of 80 gives the title 80 to 320, centred at 200; without
    // this it would run to 400 and centre at 240.
    bar->addSpacing(stop->sizeHint().width());
    frame->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("approval-scroll"));
    // The content follows the viewport's width, so long text wraps and needs no sideways
    // scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new ApprovalPanel(ZorvaColor::background, 0, std::nullopt, scroll);
    auto *column = approvalColumn(inner, ZorvaSpace::lg, ZorvaSpace::lg);
    column->addWidget(header());
    // No container is added for an empty list, since even an empty one would add a gap to the
    // column.
    if (!m_request.warnings.empty()) {
        auto *warnings = new QWidget(inner);
        warnings->setObjectName(QStringLiteral("approval-warnings"));
        auto *list = approvalColumn(warnings, ZorvaSpace::sm);
        for (const std::string &warning : m_request.warnings) {
            list->addWidget(new design::NoticeCard(
                design::NoticeCard::Kind::error, QStringLiteral("Look twice before allowing"),
                QString::fromStdString(warning), std::nullopt, nullptr, warnings));
        }
        column->addWidget(warnings);
    }
    column->addWidget(summaryCard());
    column->addWidget(argumentsSection());
    // toggleReason() shows and hides this box as the parent of m_reason, so the editor has to
    // remain its direct child.
    auto *reasonBox = new ApprovalPanel(ZorvaColor::surface, ZorvaRadius::md, ZorvaColor::stroke,
                                        inner);
    m_reason = new QPlainTextEdit(reasonBox);
    m_reason->setObjectName(QStringLiteral("approval-deny-reason"));
    m_reason->setPlaceholderText(QStringLiteral("Why not? The agent is told (optional)"));
    m_reason->setFont(ZorvaFont::callout());
    m_reason->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the
    // field.
    m_reason->setTabChangesFocus(true);
    m_reason->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The editor and its viewport are separate widgets, each with a background of its own; both
    // must stay unfilled for the panel's colour to show through.
    m_reason->viewport()->setAutoFillBackground(false);
    m_reason->setAutoFillBackground(false);
    approvalColumn(reasonBox, 0, ZorvaSpace::md)->addWidget(m_reason);
    // Hidden at the start, which fits an m_showReason of false; with true, the first toggle would
    // hide it again.
    reasonBox->hide();
    column->addWidget(reasonBox);
    connect(m_reason, &QPlainTextEdit::textChanged, this, &AgentApprovalSheet::fitReason);
    // Gives the empty editor its one-line height, as no textChanged has fired since the connection
    // was made.
    fitReason();
    // Takes the spare height, so the sections stay together at the top of a tall sheet.
    column->addStretch(1);
    scroll->setWidget(inner);
    frame->addWidget(scroll, 1);
    // Outside the scroll area, so the buttons stay in view however long the arguments are.
    frame->addWidget(choices());
}

QWidget *AgentApprovalSheet::header() {
    auto *header = new QWidget(this);
    // A screen reader meets the header as one element; its name is put together at the end from
    // the texts inside.
    design::ZorvaAccessible::mark(header, design::ZorvaAccessible::Kind::element);
    header->setObjectName(QStringLiteral("approval-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::md));

    auto *tile = new ApprovalPanel(ZorvaColor::surfaceRaised, ZorvaRadius::md, std::nullopt, header);
    tile->setFixedSize(design::pixels(ZorvaSpace::hit), design::pixels(ZorvaSpace::hit));
    auto *symbol = new design::SymbolImage(
        QString::fromStdString(AgentToolCatalog::symbol(m_request.toolName)), 20,
        ZorvaColor::textPrimary, tile);
    symbol->setGradient(true);
    // Decoration only: the title already says what the tool is.
    design::ZorvaAccessible::mark(symbol, design::ZorvaAccessible::Kind::hidden);
    auto *centred = new QHBoxLayout(tile);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addWidget(symbol, 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignTop);

    auto *texts = new QWidget(header);
    auto *column = approvalColumn(texts, ZorvaSpace::xs);
    const QString title = QString::fromStdString(AgentToolCatalog::title(m_request.toolName));
    // The raw tool name stands under the readable title, so the user can see exactly which tool is
    // called.
    const QString name = QString::fromStdString(m_request.toolName);
    const RiskBadge badge = riskBadge(m_request.risk);
    column->addWidget(new design::ZorvaText(title, ZorvaFont::title(), ZorvaColor::textPrimary, texts));
    column->addWidget(
        new design::ZorvaText(name, ZorvaFont::monoSmall(), ZorvaColor::textSecondary, texts));
    auto *badgeRow = new QHBoxLayout;
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->addWidget(new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, texts));
    badgeRow->addStretch(1);
    column->addLayout(badgeRow);
    // In reading order, for example "Read file, read_file, Reads your data", with the asking
    // sub-agent last when there is one. A text added to the header has to be added here too, or it
    // will be missing from the spoken name.
    QStringList spoken{title, name, badge.text};
    if (m_request.requestedBy) {
        const QString asked = QStringLiteral("Asked by the ") +
                              QString::fromStdString(*m_request.requestedBy) +
                              QStringLiteral(" sub-agent");
        auto *line =
            new design::ZorvaText(asked, ZorvaFont::caption(), ZorvaColor::textSecondary, texts);
        line->setObjectName(QStringLiteral("approval-requested-by"));
        column->addWidget(line);
        spoken << asked;
    }
    row->addWidget(texts, 1);
    header->setAccessibleName(spoken.join(QStringLiteral(", ")));
    return header;
}

QWidget *AgentApprovalSheet::summaryCard() {
    auto *card = new design::ZorvaCard(ZorvaSpace::lg, ZorvaRadius::lg, std::nullopt, this);
    card->setObjectName(QStringLiteral("approval-summary-card"));
    // Its content spans the card, so that the summary wraps at the card's width.
    card->layout()->setAlignment(Qt::AlignTop);
    auto *content = new QWidget(card);
    auto *column = approvalColumn(content, ZorvaSpace::sm);
    column->addWidget(new design::ZorvaText(QStringLiteral("What will happen"),
                                            ZorvaFont::captionEmphasis(), ZorvaColor::textTertiary,
                                            content));
    auto *summary =
        selectablePlain(QString::fromStdString(m_request.summary), ZorvaFont::body(), content);
    summary->setObjectName(QStringLiteral("approval-summary"));
    column->addWidget(summary);
    // A request without a scope shows only its summary, with no divider left hanging below.
    if (m_request.scope) {
        column->addWidget(approvalDivider(content));
        auto *website = new QWidget(content);
        design::ZorvaAccessible::mark(website, design::ZorvaAccessible::Kind::element);
        website->setObjectName(QStringLiteral("approval-scope"));
        auto *line = new QHBoxLayout(website);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(ZorvaSpace::s6));
        line->addWidget(new design::SymbolImage(QStringLiteral("globe"), 14,
                                                ZorvaColor::textSecondary, website));
        const QString scope = QString::fromStdString(*m_request.scope);
        line->addWidget(
            new design::ZorvaText(scope, ZorvaFont::mono(), ZorvaColor::textPrimary, website), 1);
        // The globe hints on screen at what the scope is; the word "Website" stands in for it when
        // spoken.
        website->setAccessibleName(QStringLiteral("Website ") + scope);
        column->addWidget(website);
        // The note explains the run button that choices() adds under the same condition; without
        // that button it would refer to nothing.
        if (m_request.offersRunGrant) {
            auto *note = new design::ZorvaText(
                QStringLiteral("\u201CFor this run\u201D would cover this website only."),
                ZorvaFont::caption(), ZorvaColor::textSecondary, content);
            note->setObjectName(QStringLiteral("approval-scope-note"));
            column->addWidget(note);
        }
    }
    card->addContent(content);
    return card;
}

QWidget *AgentApprovalSheet::argumentsSection() {
    auto *section = new QWidget(this);
    auto *column = approvalColumn(section, ZorvaSpace::sm);
    auto *toggle = new ApprovalRowButton([this] { toggleArguments(); }, section);
    // One element with its name and value, marked before anything asks for its interface.
    design::ZorvaAccessible::mark(toggle, design::ZorvaAccessible::Kind::element);
    toggle->setObjectName(QStringLiteral("approval-arguments"));
    toggle->setAccessibleName(QStringLiteral("Arguments, secrets masked"));
    auto *row = new QHBoxLayout(toggle);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *label = new design::ZorvaText(QStringLiteral("Arguments"),
                                        ZorvaFont::withWeight(ZorvaFont::subheadline(),
                                                              QFont::DemiBold),
                                        ZorvaColor::textPrimary, toggle);
    auto *masked = new design::ZorvaText(QStringLiteral("secrets masked"), ZorvaFont::caption(),
                                         ZorvaColor::textTertiary, toggle);
    m_chevron = new design::SymbolImage(QStringLiteral("chevron.down"), 12,
                                        ZorvaColor::textSecondary, toggle);
    // The labels and the chevron let the mouse through to the row, which handles the click over
    // its whole area. The casts give the braced list one element type.
    for (QWidget *part : {static_cast<QWidget *>(label), static_cast<QWidget *>(masked),
                          static_cast<QWidget *>(m_chevron)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(label);
    row->addWidget(masked);
    row->addStretch(1);
    row->addSpacing(design::pixels(ZorvaSpace::sm));
    row->addWidget(m_chevron);
    design::ZorvaAccessible::setValue(toggle, QStringLiteral("Hidden"));
    m_argumentsToggle = toggle;
    column->addWidget(toggle);

    // Reached later as the parent of m_arguments, so the label must stay directly inside it.
    auto *box = new ApprovalPanel(ZorvaColor::codeBackground, ZorvaRadius::md, std::nullopt,
                                  section);
    box->setObjectName(QStringLiteral("approval-arguments-box"));
    // Serialized once, even if the box is never opened; toggling changes only what is visible.
    m_arguments = selectablePlain(QString::fromStdString(m_request.arguments.serialized(true)),
                                  ZorvaFont::monoSmall(), box);
    m_arguments->setObjectName(QStringLiteral("approval-arguments-text"));
    approvalColumn(box, 0, ZorvaSpace::md)->addWidget(m_arguments);
    box->hide();
    column->addWidget(box);
    return section;
}

QWidget *AgentApprovalSheet::choices() {
    auto *bar = new ApprovalPanel(ZorvaColor::background, 0, std::nullopt, this);
    bar->setObjectName(QStringLiteral("approval-choices"));
    auto *outer = approvalColumn(bar, 0);
    outer->addWidget(approvalDivider(bar));
    auto *column = new QVBoxLayout;
    column->setContentsMargins(design::pixels(ZorvaSpace::lg), design::pixels(ZorvaSpace::md),
                               design::pixels(ZorvaSpace::lg), design::pixels(ZorvaSpace::sm));
    column->setSpacing(design::pixels(ZorvaSpace::sm));
    outer->addLayout(column);

    auto *allowOnce = new design::ZorvaButton(QStringLiteral("Allow once"),
                                              design::ZorvaPrimaryButtonStyle{false}, bar);
    allowOnce->setObjectName(QStringLiteral("approval-allow-once"));
    connect(allowOnce, &QAbstractButton::clicked, this,
            [this] { m_resolve(agents::ApprovalDecision::allowOnce()); });
    // As wide as its style allows, in the middle.
    allowOnce->setMinimumWidth(design::pixels(design::ZorvaPrimaryButtonStyle::maximumWidth));
    column->addWidget(allowOnce, 0, Qt::AlignHCenter);
    // Offered only when the request allows it; otherwise the user can allow this single call at
    // most.
    if (m_request.offersRunGrant) {
        auto *allowRun =
            new design::ZorvaButton(QString::fromStdString(m_request.allowForRunLabel()),
                                    design::ZorvaSecondaryButtonStyle{false}, bar);
        allowRun->setObjectName(QStringLiteral("approval-allow-run"));
        connect(allowRun, &QAbstractButton::clicked, this,
                [this] { m_resolve(agents::ApprovalDecision::allowForRun()); });
        column->addWidget(allowRun);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    m_addReason = new design::ZorvaButton(QStringLiteral("Add a reason"),
                                          design::ZorvaSecondaryButtonStyle{false}, bar);
    m_addReason->setObjectName(QStringLiteral("approval-add-reason"));
    connect(m_addReason, &QAbstractButton::clicked, this, &AgentApprovalSheet::toggleReason);
    auto *deny = new design::ZorvaButton(QStringLiteral("Deny"),
                                         design::ZorvaPrimaryButtonStyle{true}, bar);
    deny->setObjectName(QStringLiteral("approval-deny"));
    connect(deny, &QAbstractButton::clicked, this, [this] {
        // The text is read at the click and counts only while its box is open: typing "too risky"
        // and then hiding the box denies without a reason, though the text is still there when the
        // box is shown again. An open but empty box passes an empty reason.
        m_resolve(m_showReason ? agents::ApprovalDecision::deny(m_reason->toPlainText().toStdString())
                               : agents::ApprovalDecision::deny());
    });
    row->addWidget(m_addReason, 1);
    row->addWidget(deny, 1);
    column->addLayout(row);
    return bar;
}

// Flag, box, chevron and accessible value change together; setting one of them elsewhere would
// make the row disagree with what is shown.
void AgentApprovalSheet::toggleArguments() {
    m_showArguments = !m_showArguments;
    // Hiding the parent takes the panel's background and margins away along with the text.
    m_arguments->parentWidget()->setVisible(m_showArguments);
    m_chevron->setSymbol(m_showArguments ? QStringLiteral("chevron.up")
                                         : QStringLiteral("chevron.down"));
    design::ZorvaAccessible::setValue(m_argumentsToggle, m_showArguments ? QStringLiteral("Shown")
                                                                         : QStringLiteral("Hidden"));
}

void AgentApprovalSheet::toggleReason() {
    m_showReason = !m_showReason;
    m_reason->parentWidget()->setVisible(m_showReason);
    m_addReason->setText(m_showReason ? QStringLiteral("Hide reason")
                                      : QStringLiteral("Add a reason"));
    // The box has already been made visible here, so typing can start at once. On hiding, the
    // focus is given up so that keys do not go to an editor out of sight.
    if (m_showReason) {
        m_reason->setFocus(Qt::OtherFocusReason);
    } else {
        m_reason->clearFocus();
    }
}

// Grows with its text from one line to four.
void AgentApprovalSheet::fitReason() {
    const QFontMetrics metrics(m_reason->font());
    int lines = 0;
    // A block is one paragraph, and its line count includes wrapping. A paragraph wrapped onto 2
    // lines, an empty one and a short one give 2 + 1 + 1 = 4; a block not laid out yet reports 0
    // and counts as 1.
    for (QTextBlock block = m_reason->document()->begin(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    // Beyond four lines the height stays and the editor scrolls: 7 lines are treated as 4.
    lines = std::clamp(lines, 1, 4);
    // The document margin lies above and below the text, so it counts twice. With a margin of 4,
    // no contents margins and a line spacing of 17, three lines need 17 * 3 + 8 = 59 pixels;
    // leaving the margins out would cut into the text.
    const int margins = static_cast<int>(m_reason->document()->documentMargin() * 2) +
                        m_reason->contentsMargins().top() + m_reason->contentsMargins().bottom();
    m_reason->setFixedHeight(metrics.lineSpacing() * lines + margins);
}

} // namespace zorva::ui
