/*
 * Draws the request log page and feeds its clicks back to the controller. A changed() signal leads
 * to render(), which picks the visible sections from the state, then updates the chips and the row
 * cards in place: chips are reused by position, cards by the request's id. Showing the page starts
 * the controller's observation and hiding it stops it. Clearing takes a detour through the state:
 * the button sets confirmClear, the signal opens the dialog, and its confirmation calls the
 * controller's clear(). Widgets are deleted directly here, and Qt takes a deleted widget out of
 * its layout by itself.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTileGrid.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

namespace zorva::ui {
namespace {

constexpr double diagnosticsLogoSide = 28;

} // namespace

// One line of outside text, drawn plain and elided in the middle when it does not fit.
class DiagnosticsElidedText final : public QWidget {
public:
    DiagnosticsElidedText(QFont font, design::DynamicColor color, QWidget *parent)
        : QWidget(parent)
        , m_font(std::move(font))
        , m_color(color) {
        // Ignoring the width hint keeps a long model id or error title from widening the card; the
        // text gets the width that is left and is elided to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void setText(const QString &value) {
        if (value != m_text) {
            m_text = value;
            // Assistive technology gets the whole text, even when the painted one is elided.
            setAccessibleName(value);
            updateGeometry();
            update();
        }
    }
    [[nodiscard]] const QString &text() const { return m_text; }
    // Elides for the current width on each call, so a resize leaves no stale cached text behind.
    [[nodiscard]] QString shownText() const {
        return QFontMetricsF(m_font).elidedText(m_text, Qt::ElideMiddle, width());
    }

    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF metrics(m_font);
        // Rounded up, because an advance of 120.2 cut to 120 would already cause eliding.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
                static_cast<int>(std::ceil(metrics.height()))};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setFont(m_font);
        // Resolved while painting, so a repaint after a change of appearance takes the new colour
        // without a new setText().
        painter.setPen(m_color.resolve(design::ZorvaAppearance::of(this).colorScheme()));
        painter.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter, shownText());
    }

private:
    QFont m_font;
    design::DynamicColor m_color;
    QString m_text;
};

// A provider chip: its text and count in a capsule, tinted while selected.
class DiagnosticsFilterChip final : public QAbstractButton {
public:
    // Checkable so that the button itself carries the selected state; painting goes by
    // m_chip.selected, and setChip() brings the two together.
    explicit DiagnosticsFilterChip(QWidget *parent)
        : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    void setChip(const DiagnosticsChip &chip) {
        m_chip = chip;
        setText(chip.text);
        setChecked(chip.selected);
        setAccessibleName(chipSpokenLabel(chip.text, chip.count));
        updateGeometry();
        update();
    }
    [[nodiscard]] const DiagnosticsChip &chip() const { return m_chip; }

    [[nodiscard]] QSize sizeHint() const override {
        // Must add up the same parts that paintEvent() lays out: the text, the gap and the count,
        // plus padding at both ends. A change to one belongs in the other.
        const double width = QFontMetricsF(labelFont()).horizontalAdvance(m_chip.text) +
                             design::ZorvaSpace::xs +
                             QFontMetricsF(design::ZorvaFont::micro())
                                 .horizontalAdvance(QString::number(m_chip.count)) +
                             2 * design::ZorvaSpace::md;
        return {static_cast<int>(std::ceil(width)), design::pixels(design::ZorvaSpace::hit)};
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        using design::ZorvaColor;
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        const bool on = m_chip.selected;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a unit in on each side keeps the 1-wide outline inside the widget: at a width of
        // 100 the path runs from 0.5 to 99.5 and its stroke covers 0 to 100.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height turns the ends into full semicircles.
        const QPainterPath capsule = design::continuousRoundedRect(bounds, bounds.height() / 2);
        painter.fillPath(capsule,
                         (on ? ZorvaColor::accentSoft : ZorvaColor::surface).resolve(scheme));
        painter.setPen(QPen((on ? ZorvaColor::violet : ZorvaColor::stroke).resolve(scheme), 1));
        painter.drawPath(capsule);
        const QFont font = labelFont();
        const QFont micro = design::ZorvaFont::micro();
        const double textWidth = QFontMetricsF(font).horizontalAdvance(m_chip.text);
        const QString count = QString::number(m_chip.count);
        const double countWidth = QFontMetricsF(micro).horizontalAdvance(count);
        // Centres text, gap and count as one group. With a width of 100, a text of 50, a gap of 6
        // and a count of 10, the text starts at 17 and the count at 73.
        double x = (width() - textWidth - design::ZorvaSpace::xs - countWidth) / 2;
        painter.setFont(font);
        painter.setPen((on ? ZorvaColor::violet : ZorvaColor::textPrimary).resolve(scheme));
        // The extra unit of width leaves room for rounding, so that the last glyph is not cut at
        // the edge of the rectangle.
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter, m_chip.text);
        x += textWidth + design::ZorvaSpace::xs;
        painter.setFont(micro);
        painter.setPen((on ? ZorvaColor::violet : ZorvaColor::textTertiary).resolve(scheme));
        painter.drawText(QRectF(x, 0, countWidth + 1, height()), Qt::AlignVCenter, count);
    }

private:
    static QFont labelFont() {
        return design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(), QFont::DemiBold);
    }

    DiagnosticsChip m_chip;
};

// The card of one request; set again, it changes only what differs.
class DiagnosticsRowCard final : public design::ZorvaCard {
public:
    // Builds the parts that exist for any request. The logo, the badge and the tiles depend on the
    // row's values, so they are first created by setRow(), which has to be called before the card
    // shows a request.
    explicit DiagnosticsRowCard(QWidget *parent)
        : design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, parent) {
        setObjectName(QStringLiteral("diagnostics-row"));
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
        content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
        content()->setAlignment(Qt::Alignment());

        auto *header = new QWidget(this);
        m_header = new QHBoxLayout(header);
        m_header->setContentsMargins(0, 0, 0, 0);
        m_header->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *titles = new QWidget(header);
        auto *column = new QVBoxLayout(titles);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        m_model = new DiagnosticsElidedText(
            design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(), QFont::DemiBold),
            design::ZorvaColor::textPrimary, titles);
        m_model->setObjectName(QStringLiteral("diagnostics-row-model"));
        m_subtitle = new design::ZorvaText(QString(), design::ZorvaFont::micro(),
                                           design::ZorvaColor::textTertiary, titles);
        m_subtitle->setObjectName(QStringLiteral("diagnostics-row-subtitle"));
        m_subtitle->setMaxLines(1);
        column->addWidget(m_model);
        column->addWidget(m_subtitle);
        // The stretch gives the titles all spare width. The logo is later inserted before them and
        // the badge appended after them, both without stretch.
        m_header->addWidget(titles, 1);
        addContent(header);

        m_tiles = new LabTileGrid(this, design::ZorvaSpace::sm);
        m_tiles->setObjectName(QStringLiteral("diagnostics-row-tiles"));
        addContent(m_tiles);

        m_requestID =
            new FactRow(QStringLiteral("Request id"), std::nullopt, std::nullopt, true, this);
        m_requestID->setObjectName(QStringLiteral("diagnostics-row-request"));
        addContent(m_requestID);

        m_errorLine = new QWidget(this);
        m_errorLine->setObjectName(QStringLiteral("diagnostics-row-error"));
        auto *errorRow = new QHBoxLayout(m_errorLine);
        errorRow->setContentsMargins(0, 0, 0, 0);
        errorRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
        m_errorSymbol = new QLabel(m_errorLine);
        // The title beside the symbol already says what went wrong, so the symbol is kept from
        // assistive technology.
        design::ZorvaAccessible::mark(m_errorSymbol, design::ZorvaAccessible::Kind::hidden);
        m_errorTitle = new DiagnosticsElidedText(design::ZorvaFont::caption(),
                                                 design::ZorvaColor::danger, m_errorLine);
        errorRow->addWidget(m_errorSymbol, 0, Qt::AlignVCenter);
        errorRow->addWidget(m_errorTitle, 1);
        addContent(m_errorLine);
    }

    // Does nothing for a row equal to the last one. Otherwise the logo, badge and tiles are
    // rebuilt only if their own input differs, while the texts are simply set again. m_row is
    // replaced at the very end because the comparisons need the previous row.
    void setRow(const core::RequestDiagnostic &row, const std::string &locale) {
        if (m_row && *m_row == row) {
            return;
        }
        const bool first = !m_row;
        // The test for the first row must come first: m_row is still absent then and cannot be
        // dereferenced. Deleting the null logo of a new card does nothing.
        if (first || m_row->provider != row.provider) {
            delete m_logo;
            m_logo = new ProviderLogo(row.provider, diagnosticsLogoSide, this);
            m_header->insertWidget(0, m_logo, 0, Qt::AlignVCenter);
        }
        m_model->setText(toQString(row.modelID));
        m_subtitle->setText(diagnosticsSubtitle(row, locale));
        // An error title counts as a failure after the headers, so a row with status 200 and an
        // error title gets the danger tone.
        const DiagnosticsBadge badge = diagnosticsBadge(row.httpStatus, row.errorTitle.has_value());
        if (m_badge == nullptr || m_badgeContent != badge) {
            delete m_badge;
            m_badge = new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, this);
            m_badge->setObjectName(QStringLiteral("diagnostics-row-badge"));
            // Appending puts a replacement badge back at the trailing end, after the titles.
            m_header->addWidget(m_badge, 0, Qt::AlignVCenter);
            m_badgeContent = badge;
        }
        const auto tiles = diagnosticsTiles(row);
        // A new card has no tile content, while diagnosticsTiles() returns at least "Headers" and
        // "Retries", so the first row gets its tiles here.
        if (tiles != m_tileContent) {
            for (QWidget *tile : m_tileWidgets) {
                delete tile;
            }
            m_tileWidgets.clear();
            for (const auto &tile : tiles) {
                auto *widget =
                    new design::MetricTile(tile.label, tile.value, tile.unit, tile.symbol, m_tiles);
                // Qt does not by itself show a child created under a parent that is already
                // visible, which is the case when a shown card gets new tiles.
                widget->show();
                m_tileWidgets.push_back(widget);
            }
            m_tiles->setTiles(m_tileWidgets);
            m_tileContent = tiles;
        }
        m_requestID->setFact(QStringLiteral("Request id"),
                             row.requestID ? std::optional(toQString(*row.requestID))
                                           : std::nullopt,
                             std::nullopt, true);
        // Without an error the line is only hidden; its old title may remain in the label until
        // the next error replaces it.
        m_errorLine->setVisible(row.errorTitle.has_value());
        if (row.errorTitle) {
            m_errorTitle->setText(toQString(*row.errorTitle));
            const QColor danger =
                design::ZorvaColor::danger.resolve(design::ZorvaAppearance::of(this).colorScheme());
            // Drawn at the screen's pixel ratio, so the symbol stays sharp on a scaled display.
            m_errorSymbol->setPixmap(design::ZorvaSymbols::pixmap(
                QStringLiteral("xmark.octagon.fill"), 11, danger, devicePixelRatioF()));
        }
        // Read out as one phrase, such as "some-model, HTTP 404, Not found"; without an error it
        // ends after the badge text.
        setAccessibleName(
            toQString(row.modelID) + QStringLiteral(", ") + badge.text +
            (row.errorTitle ? QStringLiteral(", ") + toQString(*row.errorTitle) : QString()));
        m_row = row;
    }

private:
    // The row the card shows now; absent until the first setRow().
    std::optional<core::RequestDiagnostic> m_row;
    QHBoxLayout *m_header;
    ProviderLogo *m_logo = nullptr;
    DiagnosticsElidedText *m_model;
    design::ZorvaText *m_subtitle;
    design::ZorvaBadge *m_badge = nullptr;
    // What the present badge was built from, kept to tell whether a new row needs another one.
    DiagnosticsBadge m_badgeContent;
    LabTileGrid *m_tiles;
    // The present tiles, children of m_tiles, remembered here so that setRow() can delete them
    // before it builds new ones.
    std::vector<QWidget *> m_tileWidgets;
    std::vector<DiagnosticsTile> m_tileContent;
    FactRow *m_requestID;
    QWidget *m_errorLine;
    QLabel *m_errorSymbol;
    DiagnosticsElidedText *m_errorTitle;
};

// Adds the sections in the order they appear and leaves their visibility to render(). The
// controller is a child of the page. No read starts here: the observation waits for showEvent().
DiagnosticsLabView::DiagnosticsLabView(AppModel &app, QWidget *parent)
    : LabPage(QStringLiteral("Diagnostics"), parent)
    , m_controller(new DiagnosticsLabController(app, this)) {
    setObjectName(QStringLiteral("diagnostics-page"));

    // The page's primary action, above its content.
    auto *actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addStretch();
    m_clear = new design::ZorvaButton(
        QStringLiteral("Clear"), design::ZorvaPrimaryButtonStyle{.destructive = true}, actions);
    m_clear->setObjectName(QStringLiteral("diagnostics-clear"));
    actionRow->addWidget(m_clear);
    addSection(actions);
    // Only sets the state; the handler of changed() below opens the dialog. While the confirmation
    // is up, another click changes nothing, emits nothing and so opens no second dialog.
    connect(m_clear, &QAbstractButton::clicked, this,
            [this] { m_controller->setConfirmClear(true); });

    auto *notice = new design::NoticeCard(
        design::NoticeCard::Kind::info, QStringLiteral("What is recorded"),
        diagnosticsNotice(m_controller->capacity()), std::nullopt, nullptr, this);
    notice->setObjectName(QStringLiteral("diagnostics-notice"));
    addSection(notice);

    // A fixed place for the error card, which comes and goes, so that it keeps its position
    // between the notice and the body.
    m_errorSlot = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorSlot);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    addSection(m_errorSlot);

    m_loading = new LabLoading(QStringLiteral("Loading…"), this);
    m_loading->setObjectName(QStringLiteral("diagnostics-loading"));
    addSection(m_loading);

    m_empty = new design::EmptyStateView(
        QStringLiteral("stethoscope"), QStringLiteral("No request logged"),
        QStringLiteral("Requests to cloud providers appear here as they happen. On-device "
                       "generations make no network request."),
        nullptr, this);
    m_empty->setObjectName(QStringLiteral("diagnostics-empty"));
    addSection(m_empty);

    m_filterBar = new QScrollArea(this);
    m_filterBar->setObjectName(QStringLiteral("diagnostics-filter"));
    m_filterBar->setFrameShape(QFrame::NoFrame);
    m_filterBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterBar->setWidgetResizable(true);
    m_filterBar->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(m_filterBar);
    chips->setAutoFillBackground(false);
    m_chips = new QHBoxLayout(chips);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // Keeps the chips at the leading edge. renderChips() counts on this stretch staying the last
    // item of the layout.
    m_chips->addStretch();
    m_filterBar->setWidget(chips);
    m_filterBar->setFixedHeight(design::pixels(design::ZorvaSpace::hit));
    addSection(m_filterBar);

    m_noneForProvider = new design::ZorvaText(QStringLiteral("No request for this provider."),
                                              design::ZorvaFont::subheadline(),
                                              design::ZorvaColor::textSecondary, this);
    m_noneForProvider->setObjectName(QStringLiteral("diagnostics-none-for-provider"));
    addSection(m_noneForProvider);

    m_rowsBox = new QWidget(this);
    m_rowsBox->setObjectName(QStringLiteral("diagnostics-rows"));
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(design::pixels(design::ZorvaSpace::xl));
    addSection(m_rowsBox);

    connect(m_controller, &DiagnosticsLabController::changed, this,
            [this](DiagnosticsChanges what) {
                // The flag is also sent when confirmClear falls back to false, so the value is
                // tested too; otherwise closing the dialog would open it again.
                if (what.testFlag(DiagnosticsChange::confirmClear) &&
                    m_controller->state().confirmClear) {
                    askToClear();
                }
                render();
            });
    // Nothing has been read yet, so this first pass shows the loading state.
    render();
}

DiagnosticsLabView::~DiagnosticsLabView() {
    // Ends the observation while the page's widgets and members are still there; the controller
    // itself, being a child, is deleted later by the base class.
    m_controller->stopObserving();
}

// Brings the whole page in line with the state, whichever field changed. Calling it again with the
// same state rebuilds no widget, since the parts compare before they replace.
void DiagnosticsLabView::render() {
    const DiagnosticsLabState &state = m_controller->state();
    // A new card is made only for a new message. The null tests must come before the text is read.
    if (state.error && (m_error == nullptr || m_error->messageText() == nullptr ||
                        m_error->messageText()->text() != *state.error)) {
        delete m_error;
        m_error = new design::NoticeCard(design::NoticeCard::Kind::error,
                                         QStringLiteral("The log could not be read"), *state.error,
                                         std::nullopt, nullptr, m_errorSlot);
        m_error->setObjectName(QStringLiteral("diagnostics-error"));
        m_errorSlot->layout()->addWidget(m_error);
    } else if (!state.error && m_error != nullptr) {
        delete m_error;
        // Cleared after the delete, because the slot's visibility and the next render() both test
        // this pointer.
        m_error = nullptr;
    }
    m_errorSlot->setVisible(m_error != nullptr);
    const DiagnosticsBody body = diagnosticsBody(state);
    // The error card is independent of the body: after a failed re-read it stands above the old
    // rows, and with no rows ever read it is all that shows besides the fixed sections.
    m_loading->setVisible(body == DiagnosticsBody::loading);
    m_empty->setVisible(body == DiagnosticsBody::empty);
    const bool list = body == DiagnosticsBody::list;
    m_filterBar->setVisible(list);
    // Goes by all rows, not the filtered ones, because clearing deletes the whole log whatever the
    // filter.
    m_clear->setEnabled(state.items && !state.items->empty());
    renderChips();
    // Has to run before the two lines below, which read the m_order it updates.
    renderRows();
    // Rows exist but none pass the filter, as when a later read no longer holds any row of the
    // selected provider. That provider then has no chip either, and "All" is not marked as
    // selected.
    m_noneForProvider->setVisible(list && m_order.empty());
    m_rowsBox->setVisible(list && !m_order.empty());
}

void DiagnosticsLabView::renderChips() {
    const auto chips = diagnosticsChips(m_controller->state());
    // The chips stand before the trailing stretch, in order; extra ones go.
    while (m_chips->count() - 1 > static_cast<int>(chips.size())) {
        // Deleting the widget also removes its layout item, which moves the loop on. With three
        // chips and the stretch, count() is 4; for two wanted chips, item 2, the last chip, goes.
        // "All" is always wanted, so the loop stops before the stretch.
        delete m_chips->itemAt(m_chips->count() - 2)->widget();
    }
    for (std::size_t index = 0; index < chips.size(); ++index) {
        DiagnosticsFilterChip *chip = nullptr;
        if (static_cast<int>(index) < m_chips->count() - 1) {
            // The cast holds because the layout contains nothing but these chips and the stretch,
            // and the test above excludes the stretch.
            chip = static_cast<DiagnosticsFilterChip *>(
                m_chips->itemAt(static_cast<int>(index))->widget());
        } else {
            chip = new DiagnosticsFilterChip(m_chips->parentWidget());
            chip->setObjectName(QStringLiteral("diagnostics-chip"));
            // Reads the chip's content at the time of the click, not of the connection, because a
            // widget at one position may come to stand for another provider. setFilter() takes the
            // value by copy, so the render it triggers may overwrite the chip's content meanwhile.
            connect(chip, &QAbstractButton::clicked, this, [this, chip] {
                m_controller->setFilter(chip->chip().provider);
                // A click on the selected chip keeps it selected.
                chip->setChecked(chip->chip().selected);
            });
            m_chips->insertWidget(static_cast<int>(index), chip);
            chip->show();
        }
        // Skipping an equal chip avoids a new layout pass and a repaint.
        if (!(chip->chip() == chips[index])) {
            chip->setChip(chips[index]);
        }
    }
}

// Works in three steps: update or create a card for each shown row, delete the cards no longer
// shown, then put the layout in order. The row pointers point into the controller's state and are
// not kept beyond this call.
void DiagnosticsLabView::renderRows() {
    const auto rows = shown(m_controller->state());
    const std::string locale = userLocale();
    std::vector<core::UUID> order;
    order.reserve(rows.size());
    std::unordered_set<core::UUID> kept;
    for (const auto *row : rows) {
        // One card per id: a repeated id is skipped and its first row wins. Two entries for the
        // same card in `order` would make the placement below move it back and forth.
        if (!kept.insert(row->id).second) {
            continue;
        }
        auto found = m_cards.find(row->id);
        if (found == m_cards.end()) {
            found = m_cards.emplace(row->id, new DiagnosticsRowCard(m_rowsBox)).first;
        }
        // Also called for reused cards, where an unchanged row returns at once.
        found->second->setRow(*row, locale);
        order.push_back(row->id);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!kept.contains(it->first)) {
            // A card filtered out is deleted, not hidden, so choosing "All" again builds it anew.
            delete it->second;
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // An unchanged order needs no layout work, even if the contents of some cards changed.
    if (order != m_order) {
        for (std::size_t index = 0; index < order.size(); ++index) {
            DiagnosticsRowCard *card = m_cards.at(order[index]);
            const int at = m_rows->indexOf(card);
            // Positions before `index` are already right, so a misplaced card is either new (-1)
            // or further down. For the order D, A, B over a layout of A, B, D is inserted at 0,
            // which leaves A and B at 1 and 2 with nothing more to move.
            if (at != static_cast<int>(index)) {
                if (at >= 0) {
                    m_rows->removeWidget(card);
                }
                m_rows->insertWidget(static_cast<int>(index), card);
                card->show();
            }
        }
        m_order = std::move(order);
    }
}

void DiagnosticsLabView::askToClear() {
    auto *box = design::confirmAction(
        this, QStringLiteral("Clear the diagnostics log?"), QString(), QStringLiteral("Clear log"),
        design::ConfirmKind::destructive, [this] { m_controller->clear(); },
        design::ConfirmLook{.name = QStringLiteral("diagnostics-clear"), .warning = false});
    // Tied to the dialog's destruction, so confirmClear falls back whether the user confirmed or
    // cancelled. It depends on the dialog being deleted once closed: if the flag stayed true, the
    // next click on the button would change nothing and open no dialog.
    connect(static_cast<QObject *>(box), &QObject::destroyed, this,
            [this] { m_controller->setConfirmClear(false); });
}

void DiagnosticsLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // observe() starts anew on every call, so a show event during an observation must not reach
    // it, or it would cause a needless read.
    if (!m_controller->isObserving()) {
        m_controller->observe();
    }
}

void DiagnosticsLabView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    // The state keeps its rows, so a page shown again has the old list at once, until the read of
    // the new observation replaces it.
    m_controller->stopObserving();
}

} // namespace zorva::ui
