/*
 * Shows two code texts as a line diff that is computed in the background. The constructor lays out
 * an empty listing; the first show event starts a job that diffs copies of both texts, and its
 * result returns through setLines, which stores the lines, hands them to the listing and calls
 * refresh. refresh derives the badges, the toggle's enabled state and the visible page from
 * m_lines, so m_lines has to be current before it runs.
 */
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ToggleChip.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeDiffListing.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

using core::CodeDiff::Line;
using design::ZorvaBadge;

// The footnote style's size at the standard text size; the rows scale with it.
constexpr double footnoteAtStandardSize = 10;
constexpr double standardRowSize = 13;

} // namespace

CodeCompareSheet::CodeCompareSheet(RunnerScope &jobs, std::string oldText, std::string newText,
                                   std::optional<std::string> language, QWidget *parent)
    : QWidget(parent)
    , m_jobs(jobs)
    , m_old(std::move(oldText))
    , m_new(std::move(newText))
    , m_language(std::move(language))
    , m_done(new design::SheetButton(tr("Done")))
    , m_copy(new design::SheetButton(tr("Copy new version"), QStringLiteral("doc.on.doc")))
    , m_header(new QHBoxLayout)
    , m_toggle(new design::ToggleChip(tr("Changes only"), design::ZorvaFont::caption()))
    , m_content(new QStackedLayout)
    , m_listing(new CodeDiffListing(scaledSize()))
    , m_same(new design::EmptyStateView(QStringLiteral("equal.circle"),
                                        QStringLiteral("No differences"),
                                        QStringLiteral("The two blocks are the same, ignoring "
                                                       "trailing spaces."))) {
    setObjectName(QStringLiteral("code-compare"));
    setWindowTitle(tr("Compare code"));
    m_done->setObjectName(QStringLiteral("code-compare-done"));
    m_copy->setObjectName(QStringLiteral("code-compare-copy"));
    m_toggle->setObjectName(QStringLiteral("code-compare-changes-only"));
    m_same->setObjectName(QStringLiteral("code-compare-same"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SheetBar(tr("Compare code"), m_done, m_copy, this));
    m_header->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    m_header->setSpacing(design::pixels(design::ZorvaSpace::sm));
    column->addLayout(m_header);
    column->addWidget(new Divider(design::ZorvaColor::stroke, this));
    // The stretch gives the content the height that the bar, the header and the divider leave
    // over.
    column->addLayout(m_content, 1);
    m_content->addWidget(m_listing);
    m_content->addWidget(m_same);

    connect(m_done, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    // Copies the whole later text, also while the listing hides unchanged lines.
    connect(m_copy, &QAbstractButton::clicked, this, [this] { Pasteboard::copy(m_new); });
    connect(m_toggle, &QAbstractButton::toggled, this, &CodeCompareSheet::setChangesOnly);
    // Puts the toggle into the header and thereby under this window. setTabOrder needs both
    // widgets in the same window, so the calls below have to follow it.
    refresh();
    setTabOrder(m_done, m_copy);
    setTabOrder(m_copy, m_toggle);
    setTabOrder(m_toggle, m_listing);
}

CodeCompareSheet::~CodeCompareSheet() = default;

// Scales the row size by the footnote style's current size: a footnote of 12 points gives 13 * 12
// / 10 = 15.6.
double CodeCompareSheet::scaledSize() {
    return standardRowSize * design::ZorvaFont::pointSize(design::ZorvaFont::TextStyle::footnote) /
           footnoteAtStandardSize;
}

QAbstractButton *CodeCompareSheet::changesOnlyToggle() const {
    return m_toggle;
}

QWidget *CodeCompareSheet::content() const {
    return m_content->currentWidget();
}

void CodeCompareSheet::setChangesOnly(bool changesOnly) {
    if (changesOnly == m_changesOnly) {
        return;
    }
    // Stored before setChecked, which emits toggled and re-enters this method; the second call
    // then finds equal values and returns.
    m_changesOnly = changesOnly;
    m_toggle->setChecked(changesOnly);
    m_listing->setChangesOnly(changesOnly);
}

void CodeCompareSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, so the flag keeps the diff to one
    // job.
    if (m_started) {
        return;
    }
    m_started = true;
    // The job captures copies of both texts, so the worker reads nothing from the widget.
    m_jobs.runFor<std::vector<Line>>(
        *this,
        [oldText = m_old, newText = m_new](std::stop_token) {
            return core::CodeDiff::lines(oldText, newText);
        },
        [this](JobResult<std::vector<Line>> &result) { setLines(std::move(result.get())); });
}

void CodeCompareSheet::paintEvent(QPaintEvent * /*event*/) {
    paintPage(*this, design::ZorvaColor::background);
}

void CodeCompareSheet::setLines(std::vector<Line> lines) {
    m_lines = std::move(lines);
    // Set before the signal, so a handler of linesChanged sees hasLines() true even when the diff
    // has no lines.
    m_computed = true;
    m_listing->setLines(m_lines);
    refresh();
    Q_EMIT linesChanged();
}

void CodeCompareSheet::refresh() {
    const core::CodeDiff::Summary summary = core::CodeDiff::summary(m_lines);
    // The badges are made anew for each set of counts. Both pointers start as null, which delete
    // accepts on the first run.
    delete m_added;
    delete m_removed;
    m_added = new ZorvaBadge(QStringLiteral("+%1 added").arg(summary.added), std::nullopt,
                             ZorvaBadge::Tone::success, this);
    m_removed = new ZorvaBadge(QStringLiteral("\u2212%1 removed").arg(summary.removed),
                               std::nullopt, ZorvaBadge::Tone::danger, this);
    m_added->setObjectName(QStringLiteral("code-compare-added"));
    m_removed->setObjectName(QStringLiteral("code-compare-removed"));
    // Empties the header before it is filled again. Deleting a layout item leaves its widget
    // alive, so m_toggle survives and is added back after the new badges.
    while (m_header->count() > 0) {
        delete m_header->takeAt(0);
    }
    m_header->addWidget(m_added);
    m_header->addWidget(m_removed);
    m_header->addStretch(1);
    m_header->addWidget(m_toggle);
    m_toggle->setEnabled(!summary.isIdentical());
    // Without lines the listing stays in front, so a diff still being computed is not announced as
    // "No differences". Three unchanged lines and nothing else bring up that view.
    m_content->setCurrentWidget(
        summary.isIdentical() && !m_lines.empty() ? static_cast<QWidget *>(m_same) : m_listing);
}

} // namespace zorva::ui
