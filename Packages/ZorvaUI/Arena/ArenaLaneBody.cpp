/*
 * Shows one lane's answer in a column: adaptation notes on top, then the Markdown answer, a
 * placeholder row, and the extras, which are an error card, a limit notice and the measurements.
 * set() turns a lane into a content value, compares it with the one held from the previous call,
 * and touches the costlier parts where they differ. Notes and extras are thrown away and rebuilt
 * from the held content, while the answer and placeholder widgets live as long as the body.
 */
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zorva::ui {

namespace {
namespace arenaLaneBody {

QString qText(const std::string &text) {
    return QString::fromStdString(text);
}

// An absent text stays absent instead of becoming an empty string, so the receiving widget can
// tell the two apart.
std::optional<QString> qText(const std::optional<std::string> &text) {
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

// A padded block on a rounded fill.
class FilledBlock final : public QWidget {
public:
    FilledBlock(design::DynamicColor fill, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill) {
        auto *column = new QVBoxLayout(this);
        const int padding = design::pixels(design::ZorvaSpace::md);
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    }

    // The cast relies on the constructor having installed a QVBoxLayout; giving the block another
    // kind of layout would make it invalid.
    [[nodiscard]] QVBoxLayout *column() const { return static_cast<QVBoxLayout *>(layout()); }

protected:
    // The colour is resolved at each paint from the widget's current appearance, so a change of
    // colour scheme needs a repaint and no new block.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), design::ZorvaRadius::md, design::ZorvaRadius::md);
        painter.fillPath(path, m_fill.resolve(design::ZorvaAppearance::of(this).colorScheme()));
    }

private:
    design::DynamicColor m_fill;
};

} // namespace arenaLaneBody
} // namespace

// Builds the lasting widgets. Notes and extras are not created here: they come with the first
// set().
ArenaLaneBody::ArenaLaneBody(bool showDetails, double fontSize, std::function<void()> onRetry,
                             std::function<void()> onOpenModels, QWidget *parent)
    : QWidget(parent)
    , m_showDetails(showDetails)
    , m_onRetry(std::move(onRetry))
    , m_onOpenModels(std::move(onOpenModels)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_answer = new MarkdownView(
        MarkdownEnvironment{.transcriptFontSize = fontSize, .codeActions = {}}, this);
    m_column->addWidget(m_answer);
    // Activity and text share one parent, so the row can be hidden as a whole, while set() can
    // also hide the activity alone and keep the text.
    m_placeholder = new QWidget(this);
    auto *row = new QHBoxLayout(m_placeholder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_activity = new design::OrbitActivity(22, m_placeholder);
    row->addWidget(m_activity);
    m_placeholderText = new design::ZorvaText(QString(), design::ZorvaFont::footnote(),
                                              design::ZorvaColor::textSecondary, m_placeholder);
    row->addWidget(m_placeholderText, 1);
    m_column->addWidget(m_placeholder);
    // Takes the spare height, so the content stays at the top. It must remain the last item,
    // because rebuildExtras() inserts at count() - 1: with the answer, placeholder and stretch,
    // count() is 3 and the extras go in at index 2; with notes present it is 4 and they go in at
    // index 3.
    m_column->addStretch();
}

// The order matters: the comparisons need the previous m_content, so they come before the move,
// and the rebuilds read the new m_content, so they come after it. Until m_built is set every part
// counts as changed, so a first content equal to the default one is still applied.
void ArenaLaneBody::set(const ArenaLane &lane, bool hidden) {
    auto content = ArenaLaneBodyContent::make(lane, hidden, m_showDetails);
    const bool notesChanged = !m_built || content.notes != m_content.notes;
    const bool extrasChanged = !m_built || content.error != m_content.error ||
                               content.showsLimitNotice != m_content.showsLimitNotice ||
                               content.details != m_content.details;
    // Setting the text is skipped when the answer is the same, so a change elsewhere in the lane
    // does not make the Markdown view take its text again.
    if (!m_built || content.answer != m_content.answer) {
        m_answer->setText(content.answer);
        m_answer->setVisible(!content.answer.empty());
    }
    m_placeholder->setVisible(content.placeholder.has_value());
    // Without a placeholder the text is cleared too, though the row is already hidden.
    m_placeholderText->setText(arenaLaneBody::qText(content.placeholder.value_or(std::string())));
    m_activity->setVisible(content.showsActivity);
    m_content = std::move(content);
    m_built = true;
    if (notesChanged) {
        rebuildNotes();
    }
    if (extrasChanged) {
        rebuildExtras();
    }
}

void ArenaLaneBody::rebuildNotes() {
    // Deleting the widget also takes it out of the column. The pointer is cleared at once because
    // the early return below would otherwise leave it dangling for the next call to delete again.
    delete m_notes;
    m_notes = nullptr;
    if (!m_content.notes) {
        return;
    }
    auto *block = new arenaLaneBody::FilledBlock(design::ZorvaColor::warningSoft, this);
    design::ZorvaAccessible::mark(block, design::ZorvaAccessible::Kind::group);
    auto *title = new design::ZorvaText(arenaLaneBody::qText(m_content.notes->title),
                                        design::ZorvaFont::captionEmphasis(),
                                        design::ZorvaColor::warning, block);
    block->column()->addWidget(title);
    // Collects the title and the lines as one accessible name for the group, one per line: a title
    // "T" with notes "a" and "b" reads as T, a and b on three lines.
    QStringList spoken{title->text()};
    for (const auto &line : m_content.notes->lines) {
        auto *note = new design::ZorvaText(arenaLaneBody::qText(line), design::ZorvaFont::caption(),
                                           design::ZorvaColor::textSecondary, block);
        note->setMaxLines(0);
        block->column()->addWidget(note);
        spoken << note->text();
    }
    block->setAccessibleName(spoken.join(QLatin1Char('\n')));
    m_notes = block;
    // Index 0 keeps the notes above the answer, whatever else the column holds.
    m_column->insertWidget(0, block);
}

// Replaces the whole container even if one of its parts changed. The parts are independent, so an
// error, the limit notice and the measurements can appear together, in that order. With none of
// them the container is still made and stays empty.
void ArenaLaneBody::rebuildExtras() {
    delete m_extras;
    m_extras = new QWidget(this);
    auto *column = new QVBoxLayout(m_extras);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    if (const auto &error = m_content.error) {
        // openModels selects the models callback; any other action falls to retry.
        const bool models = error->action == ArenaLaneErrorAction::openModels;
        column->addWidget(new design::NoticeCard(
            design::NoticeCard::Kind::error, arenaLaneBody::qText(error->title),
            arenaLaneBody::qText(error->message), arenaLaneBody::qText(error->button),
            models ? m_onOpenModels : m_onRetry, m_extras));
    }
    // This card has neither a button nor a callback, as it reports a limit and offers no action.
    if (m_content.showsLimitNotice) {
        column->addWidget(new design::NoticeCard(
            design::NoticeCard::Kind::warning, QStringLiteral("Cut at the output limit"),
            QStringLiteral("The answer reached the shared output limit before it was complete."),
            std::nullopt, nullptr, m_extras));
    }
    if (m_content.details) {
        auto *block = new arenaLaneBody::FilledBlock(design::ZorvaColor::surfaceSunken, m_extras);
        // Overrides the block's own spacing so the fact rows sit directly under one another; the
        // gap below the heading is then added by hand.
        block->column()->setSpacing(0);
        auto *heading =
            new design::ZorvaText(QStringLiteral("Measured"), design::ZorvaFont::captionEmphasis(),
                                  design::ZorvaColor::textSecondary, block);
        block->column()->addWidget(heading);
        block->column()->addSpacing(design::pixels(design::ZorvaSpace::xs));
        for (const auto &row : *m_content.details) {
            block->column()->addWidget(
                new FactRow(arenaLaneBody::qText(row.label), arenaLaneBody::qText(row.value),
                            arenaLaneBody::qText(row.source), row.monospaced, block));
        }
        column->addWidget(block);
    }
    // Before the stretch at the end.
    m_column->insertWidget(m_column->count() - 1, m_extras);
}

} // namespace zorva::ui
