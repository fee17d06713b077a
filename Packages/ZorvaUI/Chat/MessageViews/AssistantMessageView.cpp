/*
 * Shows one answer as a column of parts: header, reasoning, Markdown body, waiting row, requested
 * tools, error card and footer. m_input holds what is shown, and m_state whether the reasoning and
 * the details are open. A new input goes through setInput, which makes the parts again with build;
 * a growing answer goes through setLive, which refreshes the parts that exist. The static
 * functions choose texts, badges and the error action from their arguments alone. A change to the
 * parts must end in contentChanged, which has the row measured again and reports a new height.
 */
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/AnswerDetails.hpp"
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"
#include "ZorvaUI/Chat/MessageViews/SymbolLabel.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using persistence::MessageStatus;

QString answerText(const char *text) {
    return QCoreApplication::translate("zorva::ui::AssistantMessageView", text);
}

// The reasoning disclosure: brain, title, token note and a chevron that turns a quarter while
// open, all one button at least 44 points tall.
class ReasoningToggle final : public QAbstractButton {
public:
    explicit ReasoningToggle(QWidget *parent)
        : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setProperty(MessageRow::controlProperty, QStringLiteral("reasoning"));
    }

    void setTexts(const QString &title, const QString &note, bool open) {
        m_title = title;
        m_note = note;
        m_open = open;
        setAccessibleName(note.isEmpty() ? title : title + QLatin1Char(' ') + note);
        setAccessibleDescription(open ? answerText("Collapses the summary")
                                      : answerText("Shows the summary the model provided"));
        // The size hint depends on both texts, so the layout is told of it as well as the repaint;
        // without updateGeometry a longer title would be squeezed into the old width.
        updateGeometry();
        update();
    }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &note() const { return m_note; }

    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF title(ZorvaFont::captionEmphasis());
        const QFontMetricsF note(noteFont());
        // Must follow the steps of paintEvent. Without a note, that ends at 2 + symbol + gap +
        // title + gap + symbol, so this width leaves one gap and 2 points free at the right; a
        // note adds its width and one gap to both.
        double w = symbolSide() * 2 + 3 * gap + title.horizontalAdvance(m_title);
        if (!m_note.isEmpty()) {
            w += gap + note.horizontalAdvance(m_note);
        }
        return {static_cast<int>(std::ceil(w)) + 4, 44};
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        const QColor secondary = ZorvaColor::textSecondary.resolve(scheme);
        const double side = symbolSide();
        const double ratio = painter.device()->devicePixelRatioF();
        double x = 2;
        const double midY = height() / 2.0;
        painter.drawPixmap(
            QPointF(x, midY - side / 2),
            design::ZorvaSymbols::pixmap(QStringLiteral("brain"), side, secondary, ratio));
        x += side + gap;
        painter.setFont(ZorvaFont::captionEmphasis());
        painter.setPen(secondary);
        const QFontMetricsF fm(painter.font());
        // Text is drawn from its baseline: with a height of 44, an ascent of 12 and a descent of 4
        // the baseline is 22 + 4 = 26, and the text spans 14 to 30, around the middle.
        painter.drawText(QPointF(x, midY + (fm.ascent() - fm.descent()) / 2), m_title);
        x += fm.horizontalAdvance(m_title) + gap;
        if (!m_note.isEmpty()) {
            painter.setFont(noteFont());
            painter.setPen(ZorvaColor::textTertiary.resolve(scheme));
            const QFontMetricsF nm(painter.font());
            painter.drawText(QPointF(x, midY + (nm.ascent() - nm.descent()) / 2), m_note);
            x += nm.horizontalAdvance(m_note) + gap;
        }
        // The origin moves to the chevron's centre, so the quarter turn keeps it in place. The
        // restore matters too: the focus ring below is laid out in the widget's own coordinates.
        painter.save();
        painter.translate(x + side / 2, midY);
        painter.rotate(m_open ? 90 : 0);
        painter.drawPixmap(
            QPointF(-side / 2, -side / 2),
            design::ZorvaSymbols::pixmap(QStringLiteral("chevron.right"), side, secondary, ratio));
        painter.restore();
        painter.setOpacity(1.0);
        design::FocusRing::paint(
            painter, *this,
            design::continuousRoundedRect(QRectF(rect()).adjusted(1, 4, -1, -4),
                                          design::ZorvaRadius::sm));
    }
    void focusInEvent(QFocusEvent *event) override {
        design::FocusRing::focusIn(*this, event->reason());
        QAbstractButton::focusInEvent(event);
    }

private:
    static constexpr double gap = design::ZorvaSpace::s6;
    static double symbolSide() {
        return QFontMetricsF(ZorvaFont::captionEmphasis()).height() * 0.8;
    }
    // Used for measuring and for drawing alike; a different font in one of them would make the
    // note overrun its width or waste it.
    static QFont noteFont() {
        return ZorvaFont::make(
            {ZorvaFont::TextStyle::caption, ZorvaFont::Design::standard, QFont::DemiBold, true});
    }

    QString m_title;
    QString m_note;
    bool m_open = false;
};

// The full reasoning on the sunken surface, 10 points in from every edge.
class SunkenText final : public QWidget {
public:
    // refreshReasoning hides and shows this surface as the text's parentWidget(), so the text must
    // stay its direct child.
    SunkenText(const QString &text, QWidget *parent)
        : QWidget(parent) {
        m_text = new MessageText(text, ZorvaFont::footnote(), ZorvaColor::textSecondary, this);
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(design::margins(design::ZorvaSpace::s10));
        box->addWidget(m_text);
    }
    [[nodiscard]] MessageText *text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        design::paintContinuousRect(painter, QRectF(rect()), design::ZorvaRadius::md,
                                    ZorvaColor::surfaceSunken.resolve(scheme));
    }

private:
    MessageText *m_text;
};

} // namespace

AssistantMessageView::AssistantMessageView(Input input, MessageActions actions,
                                           MarkdownEnvironment environment, QWidget *parent)
    : MessageRow(parent)
    , m_input(std::move(input))
    , m_actions(std::move(actions))
    , m_environment(std::move(environment)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_waitClock = new QTimer(this);
    m_waitClock->setSingleShot(true);
    m_waitClock->setTimerType(Qt::PreciseTimer);
    connect(m_waitClock, &QTimer::timeout, this, &AssistantMessageView::tickWait);
    // Last, because build reads the inputs moved in above and needs m_waitClock: its refreshBody
    // ends in tickWait, which touches the clock even for a finished answer.
    build();
}

// --- Texts chosen from the inputs ---

QString AssistantMessageView::waitingText(const Input &input, core::Date now) {
    // The wait comes first: a pending retry hides the loading and thinking texts. Next comes
    // loading, then any reasoning received so far, and the first-token text is what remains.
    if (input.wait) {
        // Rounded up, so the last part of a second still reads 1 and not 0: 2.1 s left gives 3. A
        // moment long past gives a negative count, which the max turns into 0.
        const auto left = std::chrono::ceil<std::chrono::seconds>(input.wait->until - now);
        const QString seconds = QString::number(std::max<std::int64_t>(left.count(), 0));
        return input.wait->providerAsked
                   ? answerText("The provider asked to wait: trying again in %1 s.").arg(seconds)
                   : answerText("The request failed for now: trying again in %1 s.").arg(seconds);
    }
    if (input.isLoadingModel) {
        return answerText("Loading the model into memory…");
    }
    if (!input.reasoning.empty()) {
        return answerText("Thinking…");
    }
    return answerText("Waiting for the first token…");
}

QString AssistantMessageView::reasoningTitle(const Input &input) {
    return input.isStreaming && input.text.empty() ? answerText("Thinking…")
                                                   : answerText("Reasoning");
}

QString AssistantMessageView::reasoningNote(const Input &input) {
    // No note while streaming, even if usage is already there; a count of 0 or less is treated
    // like a missing one, so no "0" stands beside the title.
    if (input.isStreaming || !input.message.completion.usage) {
        return {};
    }
    const auto &count = input.message.completion.usage->reasoningTokens;
    if (!count || *count <= 0) {
        return {};
    }
    return answerText("· ") + formattedTokens(*count);
}

std::optional<AssistantMessageView::Badge>
AssistantMessageView::stopBadge(const persistence::MessageRecord &message) {
    // The status is tested first, so an answer that was stopped shows "Stopped" even if its stop
    // reason is the token limit.
    if (message.completion.status == MessageStatus::stopped) {
        return Badge{answerText("Stopped"), QStringLiteral("stop.fill")};
    }
    if (message.completion.stopReason == core::StopReason::maxTokens) {
        return Badge{answerText("Output limit"), QStringLiteral("scissors")};
    }
    return std::nullopt;
}

std::optional<AssistantMessageView::Badge> AssistantMessageView::footerBadge(const Input &input) {
    // Only one badge is shown: an unsaved answer that was also stopped shows "Not saved", and the
    // stop is left out.
    if (input.unsaved) {
        return Badge{answerText("Not saved"), QStringLiteral("exclamationmark.triangle")};
    }
    return stopBadge(input.message);
}

bool AssistantMessageView::showsErrorCard(const Input &input) {
    const auto &error = input.message.completion.error;
    // An error of the case cancelled gets no card. build dereferences the error after this test
    // alone, so a true result must keep meaning that an error is present.
    return error && !input.isStreaming && error->errorCase() != core::ZorvaError::Case::cancelled;
}

AssistantMessageView::ErrorAction AssistantMessageView::errorAction(const core::ZorvaError &error,
                                                                    const std::string &text) {
    using Case = core::ZorvaError::Case;
    // Tested before everything else: trying again with a missing or refused credential would meet
    // the same obstacle, even when no text has come.
    if (error.errorCase() == Case::missingCredential || error.errorCase() == Case::unauthorized) {
        return ErrorAction::openModels;
    }
    // A stream that could not be read failed on the way, not at the provider: asking again is
    // the recovery even after part of the answer came.
    const bool unreadable =
        error.errorCase() == Case::decoding || error.errorCase() == Case::protocolViolation;
    // With text already there, only a transient or unreadable failure offers a retry; another
    // error after half an answer gives none, and the same error before any text gives retry.
    if (error.isTransient() || unreadable || text.empty()) {
        return ErrorAction::retry;
    }
    return ErrorAction::none;
}

// --- Building ---

void AssistantMessageView::build() {
    // Read before the deletions, since the focused control may be among the parts about to go. The
    // value is handed to restoreFocus once the new parts stand.
    const QString focused = focusedControl();
    // Everything but the Markdown view is made again; the view keeps its unchanged chunks.
    for (QWidget *part :
         {m_header, m_reasoning, m_waiting, static_cast<QWidget *>(m_errorCard), m_footer}) {
        delete part;
    }
    for (auto *tool : m_tools) {
        // m_tools holds the inner labels; the widget to delete is the SymbolLabel around each.
        delete tool->parentWidget();
    }
    m_tools.clear();
    // The children of the deleted parts are gone as well, so the pointers to them are cleared here
    // together. The refresh functions and buildReasoning take null to mean that a part does not
    // exist, and would otherwise use a freed widget.
    m_header = m_reasoning = m_waiting = m_footer = nullptr;
    m_logo = nullptr;
    m_name = nullptr;
    m_headerActivity = nullptr;
    m_bookmarkMark = nullptr;
    m_reasoningButton = nullptr;
    m_reasoningText = nullptr;
    m_waitingLabel = nullptr;
    m_waitStop = nullptr;
    m_errorCard = nullptr;
    m_switcher = nullptr;
    m_copy = m_regenerate = m_bookmark = m_detailsButton = nullptr;
    m_badge = nullptr;
    m_details = nullptr;

    const auto &message = m_input.message;
    // Header.
    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_logo =
        new ProviderLogo(message.model.value_or(core::ModelRef(core::ProviderKind::openAI, "")),
                         std::nullopt, 24, m_header);
    header->addWidget(m_logo, 0, Qt::AlignVCenter);
    m_name = new design::ZorvaText(toQString(m_input.modelName), ZorvaFont::captionEmphasis(),
                                   ZorvaColor::textSecondary, m_header);
    m_name->setMaxLines(1);
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    header->addWidget(m_name, 0, Qt::AlignVCenter);
    if (m_input.isStreaming) {
        m_headerActivity = new design::OrbitActivity(16, m_header);
        // The indicator keeps its place while hidden, so the header does not shift when
        // refreshHeader shows it at the first text.
        QSizePolicy keep = m_headerActivity->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_headerActivity->setSizePolicy(keep);
        header->addWidget(m_headerActivity, 0, Qt::AlignVCenter);
    }
    if (message.bookmarked) {
        auto *mark = new design::SymbolImage(QStringLiteral("bookmark.fill"),
                                             ZorvaFont::pointSize(ZorvaFont::TextStyle::caption2),
                                             ZorvaColor::violet, m_header);
        mark->setAccessibleName(answerText("Bookmarked"));
        m_bookmarkMark = mark;
        header->addWidget(mark, 0, Qt::AlignVCenter);
    }
    header->addStretch(1);
    design::ZorvaAccessible::mark(m_header, design::ZorvaAccessible::Kind::heading);
    m_header->setAccessibleName(answerText("Answer from %1").arg(toQString(m_input.modelName)));

    buildReasoning();

    // Answer body: the Markdown view is made once and kept.
    if (m_markdown == nullptr) {
        m_markdown = new MarkdownView(m_environment, this);
    }
    // Only a streamed answer waits; a finished one is built again when it streams.
    if (m_input.isStreaming) {
        m_waiting = new QWidget(this);
        auto *waiting = new QHBoxLayout(m_waiting);
        waiting->setContentsMargins(design::margins(0, design::ZorvaSpace::xxs));
        waiting->setSpacing(design::pixels(design::ZorvaSpace::sm));
        waiting->addWidget(new design::OrbitActivity(22, m_waiting), 0, Qt::AlignVCenter);
        m_waitingLabel = new design::ZorvaText(QString(), ZorvaFont::footnote(),
                                               ZorvaColor::textSecondary, m_waiting);
        waiting->addWidget(m_waitingLabel, 1, Qt::AlignVCenter);
        auto *stop = new design::TextButton(answerText("Stop"), ZorvaFont::footnote(),
                                            ZorvaColor::violet, m_waiting);
        stop->setProperty(controlProperty, QStringLiteral("wait-stop"));
        stop->setAccessibleName(answerText("Stop the answer"));
        // The callback is looked up at the click, and tested because calling an empty
        // std::function throws. The other action handlers here follow the same pattern.
        connect(stop, &QAbstractButton::clicked, this, [this] {
            if (m_actions.stop) {
                m_actions.stop();
            }
        });
        waiting->addWidget(stop, 0, Qt::AlignVCenter);
        m_waitStop = stop;
    }

    if (!m_input.isStreaming) {
        for (const auto &call : message.completion.toolCalls) {
            auto *label =
                new SymbolLabel(QStringLiteral("wrench.and.screwdriver"),
                                answerText("Requested tool: %1").arg(toQString(call.name)),
                                ZorvaFont::footnote(), ZorvaColor::textSecondary, this);
            // A child made after its parent is on screen stays hidden until it is shown, so parts
            // made in a rebuild need this call.
            label->show();
            m_tools.push_back(label->label());
        }
    }

    if (showsErrorCard(m_input)) {
        const auto &error = *message.completion.error;
        std::optional<QString> actionTitle;
        std::function<void()> action;
        switch (errorAction(error, m_input.text)) {
        case ErrorAction::openModels:
            actionTitle = answerText("Open Models");
            action = [this] {
                if (m_actions.openModels) {
                    m_actions.openModels();
                }
            };
            break;
        case ErrorAction::retry:
            actionTitle = answerText("Try again");
            action = [this] {
                if (m_actions.retry) {
                    m_actions.retry();
                }
            };
            break;
        case ErrorAction::none:
            break;
        }
        m_errorCard =
            new design::NoticeCard(design::NoticeCard::Kind::error, toQString(error.title()),
                                   toQString(error.message()), actionTitle, action, this);
        m_errorCard->show();
    }

    // The footer exists only for a finished answer. Its pointer serves as the test for that
    // elsewhere: refreshDetails and namedActions leave the details out while it is null.
    if (!m_input.isStreaming) {
        m_footer = new QWidget(this);
        auto *column = new QVBoxLayout(m_footer);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(design::pixels(design::ZorvaSpace::s6));
        auto *row = new QHBoxLayout;
        row->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        column->addLayout(row);
        if (m_input.branch && m_input.branch->count >= 2) {
            m_switcher = new BranchSwitcher(
                *m_input.branch,
                [this](int step) {
                    if (m_actions.branch) {
                        m_actions.branch(m_input.message.id, step);
                    }
                },
                m_footer);
            row->addWidget(m_switcher, 0, Qt::AlignVCenter);
        }
        const auto footerButton = [this, row](const QString &symbol, const QString &label,
                                              const char *name, std::function<void()> run) {
            auto *button =
                new design::SymbolButton(symbol, label, 14, ZorvaColor::textTertiary, m_footer);
            button->setProperty(controlProperty, QString::fromLatin1(name));
            connect(button, &QAbstractButton::clicked, this, [run = std::move(run)] { run(); });
            row->addWidget(button, 0, Qt::AlignVCenter);
            return button;
        };
        // Copied, because message only refers to m_input.message, which the next setInput
        // replaces; the handlers below outlive this function.
        const std::string id = message.id;
        m_copy = footerButton(QStringLiteral("doc.on.doc"), answerText("Copy answer"),
                              "answer-copy", [this] {
                                  if (m_actions.copy) {
                                      m_actions.copy(m_input.text);
                                  }
                              });
        m_regenerate = footerButton(QStringLiteral("arrow.clockwise"), answerText("Regenerate"),
                                    "answer-regenerate", [this, id] {
                                        if (m_actions.regenerate) {
                                            m_actions.regenerate(id);
                                        }
                                    });
        m_bookmark = footerButton(
            message.bookmarked ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"),
            message.bookmarked ? answerText("Remove bookmark") : answerText("Bookmark"),
            "answer-bookmark", [this, id] {
                if (m_actions.bookmark) {
                    m_actions.bookmark(id);
                }
            });
        m_detailsButton = footerButton(QStringLiteral("info.circle"), answerText("Answer details"),
                                       "answer-details", [this] { toggleDetails(); });
        row->addStretch(1);
        if (const auto badge = footerBadge(m_input)) {
            m_badge = new design::ZorvaBadge(badge->text, badge->symbol,
                                             design::ZorvaBadge::Tone::warning, m_footer);
            row->addWidget(m_badge, 0, Qt::AlignVCenter);
        }
        m_footer->show();
    }

    m_header->show();
    // The new parts do not yet have all their texts and states; these calls fill them from m_input
    // and m_state. As m_state outlives a rebuild, opened reasoning and details are open again
    // afterwards.
    refreshHeader();
    refreshReasoning();
    refreshBody();
    refreshDetails();

    // Tab: the row, the reasoning toggle, the Markdown view's controls, the error action, the
    // footer's controls.
    QWidget *previous = this;
    // Links each control behind the one before it. A null is passed over without moving previous,
    // so the order closes up around missing parts: with no reasoning, error card or switcher, the
    // copy button is linked directly to the row.
    const auto chain = [&previous](QWidget *next) {
        if (next != nullptr) {
            setTabOrder(previous, next);
            previous = next;
        }
    };
    chain(m_reasoningButton);
    if (m_errorCard != nullptr) {
        chain(m_errorCard->actionButton());
    }
    if (m_switcher != nullptr) {
        chain(m_switcher->previousButton());
        chain(m_switcher->nextButton());
    }
    chain(m_copy);
    chain(m_regenerate);
    chain(m_bookmark);
    chain(m_detailsButton);
    // Measured only now that the parts have their texts and visibility. Focus returns after that,
    // when the new controls and their order stand.
    contentChanged();
    restoreFocus(focused);
    announceLabel();
}

void AssistantMessageView::buildReasoning() {
    // Called from build and again from refreshReasoning, because the first reasoning of a live
    // answer can come after the build. An existing part is left alone.
    if (m_input.reasoning.empty() || m_reasoning != nullptr) {
        return;
    }
    m_reasoning = new QWidget(this);
    auto *column = new QVBoxLayout(m_reasoning);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::s6));
    auto *toggle = new ReasoningToggle(m_reasoning);
    m_reasoningButton = toggle;
    column->addWidget(toggle, 0, Qt::AlignLeft);
    auto *sunken = new SunkenText(toQString(m_input.reasoning), m_reasoning);
    m_reasoningText = sunken->text();
    column->addWidget(sunken);
    connect(toggle, &QAbstractButton::clicked, this, [this] { toggleReasoning(); });
    m_reasoning->show();
}

void AssistantMessageView::refreshHeader() {
    if (m_headerActivity != nullptr) {
        // Shown beside the name only once the large waiting indicator has gone.
        m_headerActivity->setVisible(!m_input.text.empty());
    }
}

void AssistantMessageView::refreshReasoning() {
    buildReasoning();
    if (m_reasoning == nullptr) {
        return;
    }
    // The cast holds because buildReasoning is the one place that sets this pointer to a button,
    // and that is a ReasoningToggle; a change of the button's class must change both.
    static_cast<ReasoningToggle *>(m_reasoningButton)
        ->setTexts(reasoningTitle(m_input), reasoningNote(m_input), m_state.showReasoning);
    m_reasoningText->setShownText(toQString(m_input.reasoning));
    m_reasoningText->parentWidget()->setVisible(m_state.showReasoning);
}

void AssistantMessageView::refreshBody() {
    const bool hasText = !m_input.text.empty();
    if (hasText) {
        m_markdown->setText(m_input.text);
    }
    m_markdown->setVisible(hasText);
    if (m_waiting != nullptr) {
        m_waitingLabel->setText(waitingText(m_input));
        m_waitStop->setVisible(m_input.wait.has_value());
        m_waiting->setVisible(!hasText);
    }
    tickWait();
}

void AssistantMessageView::tickWait() {
    if (!m_input.wait || m_waiting == nullptr) {
        m_waitClock->stop();
        return;
    }
    m_waitingLabel->setText(waitingText(m_input));
    // Again at the next whole second left.
    const auto left = m_input.wait->until - core::now();
    // Nothing is left to count, so the clock rests until a new wait starts it again through
    // refreshBody.
    if (left <= std::chrono::microseconds::zero()) {
        m_waitClock->stop();
        return;
    }
    // The label rounds up, so it changes when the remaining time passes a whole second. With 3.4 s
    // left it reads 4 and the clock is set to 400 ms, when 3 s are left and it turns to 3. An
    // exact 3 s leaves a remainder of 0, which would fire at once, so a full second is taken.
    const auto intoSecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(left % std::chrono::seconds(1));
    m_waitClock->start(intoSecond.count() > 0 ? intoSecond : std::chrono::milliseconds(1000));
}

void AssistantMessageView::setWait(std::optional<AnswerWait> wait) {
    // An unchanged wait leaves the running clock alone. Setting or ending one changes the text and
    // shows or hides the Stop button, so the row is measured again.
    if (wait == m_input.wait) {
        return;
    }
    m_input.wait = wait;
    refreshBody();
    contentChanged();
}

void AssistantMessageView::refreshDetails() {
    if (m_footer == nullptr) {
        return;
    }
    const bool show = m_state.showDetails;
    // The panel is made when opened and deleted when closed, so it costs nothing while closed and
    // takes the figures of the input at hand each time. A rebuild deletes it with the footer, and
    // it is made again here.
    if (show && m_details == nullptr) {
        m_details =
            new AnswerDetails(m_input.message, m_input.reportedModel, m_input.servedBy, m_footer);
        static_cast<QVBoxLayout *>(m_footer->layout())->addWidget(m_details);
        m_details->show();
    } else if (!show && m_details != nullptr) {
        delete m_details;
        m_details = nullptr;
    }
}

// --- Changes ---

void AssistantMessageView::setInput(Input input) {
    if (input == m_input) {
        return;
    }
    m_input = std::move(input);
    build();
}

void AssistantMessageView::setLive(std::string_view text, std::string_view reasoning,
                                   bool isLoadingModel, std::optional<std::string> reportedModel,
                                   std::optional<std::string> servedBy) {
    const bool reasoningChanged = reasoning != m_input.reasoning;
    const bool textChanged = text != m_input.text;
    // The reasoning's title reads "Thinking…" only until the answer's first text.
    const bool titleChanged = text.empty() != m_input.text.empty();
    const bool loadingChanged = isLoadingModel != m_input.isLoadingModel;
    // Into the kept buffers: a long answer is not copied afresh for each refresh.
    m_input.text.assign(text);
    m_input.reasoning.assign(reasoning);
    m_input.isLoadingModel = isLoadingModel;
    // Stored but not compared: these two names appear only in the details panel, which reads
    // m_input when it is made.
    m_input.reportedModel = std::move(reportedModel);
    m_input.servedBy = std::move(servedBy);
    if (!reasoningChanged && !textChanged && !loadingChanged) {
        return;
    }
    refreshHeader();
    if (reasoningChanged || titleChanged) {
        refreshReasoning();
    }
    refreshBody();
    contentChanged();
}

void AssistantMessageView::setViewState(ViewState state) {
    // Stops a loop: a receiver of viewStateChanged that hands the same state back ends here.
    if (state == m_state) {
        return;
    }
    m_state = state;
    refreshReasoning();
    refreshDetails();
    contentChanged();
    // Sent last, when the parts have been refreshed and measured for the new state.
    Q_EMIT viewStateChanged(m_state);
}

void AssistantMessageView::toggleReasoning() {
    setViewState({!m_state.showReasoning, m_state.showDetails});
}

void AssistantMessageView::toggleDetails() {
    setViewState({m_state.showReasoning, !m_state.showDetails});
}

void AssistantMessageView::partsChanged() {
    contentChanged();
}

void AssistantMessageView::contentChanged() {
    if (remeasure()) {
        Q_EMIT heightChanged();
    }
}

// --- Accessibility and menu ---

QString AssistantMessageView::accessibleLabel() const {
    // The same words as the header's accessible name in build; the two should change together.
    return answerText("Answer from %1").arg(toQString(m_input.modelName));
}

std::vector<MessageRow::NamedAction> AssistantMessageView::namedActions() const {
    // Taken from the menu so that both offer the same actions; the divider has nothing to run. The
    // details have no menu entry and are added for a finished answer. While streaming the list is
    // empty, since menuItems returns nothing and there is no footer.
    std::vector<NamedAction> actions;
    for (const auto &item : menuItems()) {
        if (!item.divider) {
            actions.push_back({item.title, item.run});
        }
    }
    if (m_footer != nullptr) {
        actions.push_back({answerText("Answer details"),
                           [this] { const_cast<AssistantMessageView *>(this)->toggleDetails(); }});
    }
    return actions;
}

std::vector<MessageRow::MenuItem> AssistantMessageView::menuItems() const {
    if (m_input.isStreaming) {
        return {};
    }
    const std::string id = m_input.message.id;
    const bool bookmarked = m_input.message.bookmarked;
    // Builds a handler from a pointer to one of the callback members. The member is read from
    // m_actions when the item runs, but the ID is the one the menu was made for, even if the view
    // has a new message by then.
    const auto call = [this,
                       id](const std::function<void(const std::string &)> MessageActions::*member) {
        return [this, id, member] {
            if (const auto &f = m_actions.*member) {
                f(id);
            }
        };
    };
    // The last true of the final entry sets destructive, by position. The divider carries no title
    // and no run, so code going through the items must test divider before it calls one.
    return {
        {answerText("Copy"), QStringLiteral("doc.on.doc"),
         [this] {
             if (m_actions.copy) {
                 m_actions.copy(m_input.text);
             }
         }},
        {answerText("Regenerate"), QStringLiteral("arrow.clockwise"),
         call(&MessageActions::regenerate)},
        {answerText("Regenerate with another model…"), QStringLiteral("arrow.triangle.branch"),
         call(&MessageActions::regenerateWith)},
        {bookmarked ? answerText("Remove bookmark") : answerText("Bookmark"),
         bookmarked ? QStringLiteral("bookmark.slash") : QStringLiteral("bookmark"),
         call(&MessageActions::bookmark)},
        {.title = {}, .symbol = {}, .run = {}, .destructive = false, .divider = true},
        {answerText("Delete from here"), QStringLiteral("trash"), call(&MessageActions::remove),
         true},
    };
}

// --- Layout ---

int AssistantMessageView::layoutParts(int width, bool place) const {
    // The order here is the order of the parts in the column. Several entries can be null, such as
    // the waiting row of a finished answer, and they are handed to stack as they are.
    std::vector<Part> parts{{m_header}, {m_reasoning}, {m_markdown}, {m_waiting}};
    for (auto *tool : m_tools) {
        parts.push_back({tool->parentWidget()});
    }
    parts.push_back({m_errorCard});
    parts.push_back({m_footer});
    return stack(parts, 0, std::max(1, width), spacing, place);
}

} // namespace zorva::ui
