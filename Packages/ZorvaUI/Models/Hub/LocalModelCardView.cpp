/*
 * Draws one on-device model's card and keeps it in step with the model state. The constructor
 * builds the widgets once, all optional ones hidden, and afterwards signals from the local models
 * lead to refresh, which computes a fresh content value and hands it to apply. That step compares
 * the value with the one last shown and changes only texts, visibility and focus, so the widgets
 * live as long as the card. Clicks take the other direction: they go through act to the local
 * models or the conversations, and the card changes only when the resulting signals come back.
 * Outcomes that arrive later are reported through the application model, not through the card.
 */
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Models/Support/CapabilityGlyphs.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace zorva::ui {

namespace {

using hubtext::bytes;

using design::ZorvaColor;
using design::ZorvaFont;
using Action = LocalModelCardAction;
using Toast = design::Toast;

// A compact secondary button with a symbol before its text.
class SymbolTextButton final : public design::ZorvaButton {
public:
    static constexpr double symbolSide = 15;
    static constexpr double gap = design::ZorvaSpace::s6;

    // Passes the text to the base button, which keeps it as the label; only the symbol is stored
    // here, and paintEvent draws both.
    SymbolTextButton(const QString &text, QString symbol, QWidget *parent)
        : ZorvaButton(text, design::ZorvaSecondaryButtonStyle{true}, parent)
        , m_symbol(std::move(symbol)) {}

    // Repaints only on a real change, since apply calls this at each content change while the
    // symbol mostly stays the same.
    void setSymbol(const QString &symbol) {
        if (symbol != m_symbol) {
            m_symbol = symbol;
            update();
        }
    }
    [[nodiscard]] const QString &symbol() const { return m_symbol; }

    // The base hint covers the text alone, so the symbol and the gap are added to its width.
    // Without this the label would be elided even at the preferred size.
    [[nodiscard]] QSize sizeHint() const override {
        const QSize hint = ZorvaButton::sizeHint();
        return {hint.width() + static_cast<int>(symbolSide + gap), hint.height()};
    }
    // The minimum equals the preferred size, so a layout that respects it does not squeeze the
    // label.
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        design::ButtonConfiguration c = configuration();
        const QString label = c.label;
        // The label is taken out of the configuration before the style paints, so the style draws
        // the button without text and the text can be placed beside the symbol below.
        c.label.clear();
        const auto &style = std::get<design::ZorvaSecondaryButtonStyle>(buttonStyle());
        style.paint(painter, c);
        // The opacity applies to the symbol and the text only; the restore further down ends it
        // before the focus ring is painted, so the ring keeps its full strength.
        painter.save();
        painter.setOpacity(style.opacity(c));
        const QFont font = style.font();
        const QFontMetricsF metrics(font);
        // The text gets its natural width or what remains after both paddings, the symbol and the
        // gap, whichever is smaller. The inner maximum keeps a very narrow button at zero instead
        // of a negative width.
        const double textWidth =
            std::min(metrics.horizontalAdvance(label),
                     std::max(0.0, c.rect.width() - 2 * style.sidePadding() - symbolSide - gap));
        // Symbol, gap and text are centred as one group. A text 60 wide makes the group 75 plus
        // the gap wide, and it starts half of that to the left of the centre.
        const double start = c.rect.center().x() - (symbolSide + gap + textWidth) / 2;
        const QColor color = ZorvaColor::textPrimary.resolve(c.scheme);
        // The pixmap is requested at the device's pixel ratio so that the symbol stays sharp on
        // high-density screens.
        painter.drawPixmap(QPointF(start, c.rect.center().y() - symbolSide / 2),
                           design::ZorvaSymbols::pixmap(m_symbol, symbolSide, color,
                                                        painter.device()->devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF(start + symbolSide + gap, c.rect.top(), textWidth, c.rect.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         metrics.elidedText(label, Qt::ElideRight, textWidth));
        painter.restore();
        design::FocusRing::paint(
            painter, *this, design::continuousRoundedRect(QRectF(rect()), design::ZorvaRadius::md));
    }

private:
    QString m_symbol;
};

// Puts typographic quotation marks around a model name for use inside a toast's sentence.
QString quoted(const std::string &name) {
    return QStringLiteral("\u201C") + QString::fromStdString(name) + QStringLiteral("\u201D");
}

// Toasts of an action's outcome; bound to the application model, so they arrive whether or
// not the card still exists.
void toastFailure(AppModel &app, const LocalResult &failure) {
    // An empty result means success and shows nothing; only a held error becomes a toast.
    if (failure) {
        ui::show(app, QString::fromStdString(failure->message()), Toast::Kind::error);
    }
}

} // namespace

// The entry and the callback are moved into members, while the application model is held by
// reference and must outlive the card. An empty openDetail is allowed: the places that call it
// check it first.
LocalModelCardView::LocalModelCardView(AppModel &app, local::ModelRegistry::Entry entry,
                                       std::function<void()> openDetail, QWidget *parent)
    : ZorvaCard(defaultPadding, defaultRadius, std::nullopt, parent)
    , m_app(app)
    , m_entry(std::move(entry))
    , m_openDetail(std::move(openDetail)) {
    // The widgets must exist before the first apply, which dereferences them without checks.
    build();
    LocalModels &local = m_app.local();
    for (const auto signal : {&LocalModels::snapshotChanged, &LocalModels::operationsChanged,
                              &LocalModels::installedChanged, &LocalModels::favoritesChanged,
                              &LocalModels::measurementsChanged, &LocalModels::reportsChanged,
                              &LocalModels::registryChanged, &LocalModels::importedChanged}) {
        // These signals carry no hint of which model changed, so each one recomputes the content.
        // When nothing differs for this model, apply returns early and the widgets stay untouched.
        connect(&local, signal, this, &LocalModelCardView::refresh);
    }
    // Other models' downloads change nothing here.
    connect(&local, &LocalModels::statusesChanged, this, [this] {
        // Compares this model's status with the one recorded by the last apply, which is cheaper
        // than building the whole content at each progress step of some other download.
        if (downloadStatus(m_app.local(), m_entry.card.id) != m_status) {
            refresh();
        }
    });
    // The first content is applied without animation, so a new card appears in its final state.
    apply(LocalModelCardContent::make(m_entry, LocalModelCardInputs::of(local, m_entry)), false);
}

// The star is kept outside the map because it is not part of the action row. The other eight
// actions are all registered by build, so the null result only guards against an unknown action.
QAbstractButton *LocalModelCardView::button(LocalModelCardAction action) const {
    if (action == Action::favourite) {
        return m_favourite;
    }
    const auto found = m_buttons.find(action);
    return found == m_buttons.end() ? nullptr : found->second;
}

// Creates each widget the card can ever need, once. Name, facts and identifiers are written here
// and not in apply, which is why setEntry accepts only an entry with an equal catalogue card.
void LocalModelCardView::build() {
    const local::LocalModelCard &card = m_entry.card;
    const QString id = QString::fromStdString(card.id);
    const LocalModelCardContent first =
        LocalModelCardContent::make(m_entry, LocalModelCardInputs::of(m_app.local(), m_entry));
    setObjectName(QStringLiteral("model-") + id);
    content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    // Rows laid out at the card's own width, so a wrapped name is given its height.
    content()->setAlignment(Qt::Alignment());

    // The header.
    m_header = new ContentButton(this);
    m_header->setObjectName(first.headerName);
    m_header->setAccessibleName(first.name);
    m_header->setAccessibleDescription(QStringLiteral("Shows the model card"));
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addWidget(new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, card.id),
                                    card.publisher, 40, m_header),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *name = new design::ZorvaText(first.name, ZorvaFont::bodyEmphasis(),
                                       ZorvaColor::textPrimary, m_header);
    name->setObjectName(QStringLiteral("model-card-name"));
    // The favourite star lies over the name's trailing corner.
    auto *nameRow = new QHBoxLayout;
    // Keeps the name's text clear of the star, which no layout manages and which would otherwise
    // cover the end of a long name.
    constexpr int favouriteClearance = 36;
    nameRow->setContentsMargins(0, 0, favouriteClearance, 0);
    nameRow->addWidget(name);
    auto *facts = new design::ZorvaText(first.facts, ZorvaFont::caption(),
                                        ZorvaColor::textSecondary, m_header);
    facts->setObjectName(QStringLiteral("model-card-facts"));
    m_compatibility = new CompatibilityLabel(first.report, m_header);
    column->addLayout(nameRow);
    column->addWidget(facts);
    column->addWidget(m_compatibility);
    row->addLayout(column, 1);
    // The callback is looked up at the click, and a card without one ignores the click.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (m_openDetail) {
            m_openDetail();
        }
    });
    addContent(m_header);

    // The star is a child of the card, not of the header, so a click on it does not also open the
    // detail. It is in no layout; resizeEvent gives it its place.
    m_favourite = new design::IconButton(first.favourite.symbol, first.favourite.accessibleName,
                                         first.favouriteTint, false, this);
    m_favourite->setObjectName(first.favourite.objectName);
    connect(m_favourite, &QAbstractButton::clicked, this, [this] { act(Action::favourite); });

    // The state line.
    m_stateLine = new QWidget(this);
    m_stateLine->setObjectName(QStringLiteral("model-card-state"));
    auto *flow = new design::FlowLayout(8, m_stateLine);
    flow->setContentsMargins(0, 0, 0, 0);
    // The symbol, text and color given here are placeholders until apply sets those of the current
    // content.
    m_presence =
        new TightLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Downloaded"),
                       ZorvaFont::captionEmphasis(), ZorvaColor::success, m_stateLine);
    m_presence->setObjectName(QStringLiteral("model-card-presence"));
    // Unlike the presence label, this one keeps the symbol and text given here; apply only shows
    // or hides it.
    m_update =
        new TightLabel(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Update"),
                       ZorvaFont::captionEmphasis(), ZorvaColor::cyan, m_stateLine);
    m_update->setObjectName(QStringLiteral("model-card-update"));
    m_capabilities = new CapabilityGlyphs(first.capabilities, m_stateLine);
    // The last field asks for a variant of the caption font for the speed, whose digits change
    // while the label stays in place.
    const QFont digits = ZorvaFont::make(
        {ZorvaFont::TextStyle::caption, ZorvaFont::Design::standard, std::nullopt, true});
    m_speed = new design::ZorvaText({}, digits, ZorvaColor::textTertiary, m_stateLine);
    m_speed->setObjectName(QStringLiteral("model-card-speed"));
    m_speed->setMaxLines(1);
    m_speed->setAccessibleName(QStringLiteral("Measured speed"));
    flow->addWidget(m_presence);
    flow->addWidget(m_update);
    flow->addWidget(m_capabilities);
    flow->addWidget(m_speed);
    addContent(m_stateLine);

    // The experimental note.
    m_note = new QWidget(this);
    m_note->setObjectName(QStringLiteral("model-card-note"));
    design::ZorvaAccessible::mark(m_note, design::ZorvaAccessible::Kind::group);
    auto *noteColumn = new QVBoxLayout(m_note);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    noteColumn->setSpacing(design::pixels(design::ZorvaSpace::xs));
    m_badges = new QWidget(m_note);
    auto *badgeRow = new QHBoxLayout(m_badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
    m_experimental = new design::ZorvaBadge(QStringLiteral("Experimental"), QStringLiteral("flask"),
                                            design::ZorvaBadge::Tone::warning, m_badges);
    m_experimental->setObjectName(QStringLiteral("model-card-experimental"));
    m_addedByYou = new design::ZorvaBadge(QStringLiteral("Added by you"), QStringLiteral("person"),
                                          design::ZorvaBadge::Tone::neutral, m_badges);
    m_addedByYou->setObjectName(QStringLiteral("model-card-added"));
    badgeRow->addWidget(m_experimental, 0, Qt::AlignVCenter);
    badgeRow->addWidget(m_addedByYou, 0, Qt::AlignVCenter);
    badgeRow->addStretch(1);
    m_statusNote =
        new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, m_note);
    m_statusNote->setObjectName(QStringLiteral("model-card-status-note"));
    m_statusNote->setMaxLines(3);
    noteColumn->addWidget(m_badges);
    noteColumn->addWidget(m_statusNote);
    addContent(m_note);

    // The download progress.
    m_progress = new DownloadProgressView(first.progress.value_or(local::DownloadStatus{}), this);
    addContent(m_progress);

    // The operation row.
    m_operation = new QWidget(this);
    m_operation->setObjectName(QStringLiteral("model-card-operation"));
    // The row is announced as a single element, and apply gives it the operation's label as its
    // name.
    design::ZorvaAccessible::mark(m_operation, design::ZorvaAccessible::Kind::element);
    auto *operationColumn = new QVBoxLayout(m_operation);
    operationColumn->setContentsMargins(0, 0, 0, 0);
    operationColumn->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_loadBar = new design::ZorvaProgressBar(0, m_operation);
    auto *operationLine = new QHBoxLayout;
    operationLine->setSpacing(design::pixels(design::ZorvaSpace::sm));
    operationLine->addWidget(new design::OrbitActivity(14, m_operation), 0, Qt::AlignVCenter);
    m_operationLabel =
        new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, m_operation);
    operationLine->addWidget(m_operationLabel, 1, Qt::AlignVCenter);
    operationColumn->addWidget(m_loadBar);
    operationColumn->addLayout(operationLine);
    addContent(m_operation);

    // The action row: every button the table names, each shown when its line holds.
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("model-card-actions"));
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // Creates a text button, registers it under its action and appends it to the row. The order of
    // the calls below is therefore the order on screen, whatever the order of the map.
    const auto textButton = [&](Action action, const QString &text) {
        auto *b = new design::ZorvaButton(text, design::ZorvaSecondaryButtonStyle{true}, m_actions);
        m_buttons[action] = b;
        actionRow->addWidget(b, 0, Qt::AlignVCenter);
    };
    textButton(Action::chat, QStringLiteral("Chat"));
    textButton(Action::load, QStringLiteral("Load"));
    textButton(Action::unload, QStringLiteral("Unload"));
    textButton(Action::pause, QStringLiteral("Pause"));
    textButton(Action::resume, QStringLiteral("Resume"));
    textButton(Action::cancel, QStringLiteral("Cancel"));
    // The size in the label comes from the catalogue card. This button is the only text button
    // with a symbol, so apply can recognise it by its type.
    auto *download = new SymbolTextButton(QStringLiteral("Download ") + bytes(card.totalBytes),
                                          QStringLiteral("arrow.down.circle"), m_actions);
    m_buttons[Action::download] = download;
    actionRow->addWidget(download, 0, Qt::AlignVCenter);
    m_refusal =
        new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, m_actions);
    m_refusal->setObjectName(QStringLiteral("model-card-refusal-") + id);
    auto *refusal = new QWidget(m_actions);
    refusal->setObjectName(QStringLiteral("model-card-refusal"));
    auto *refusalRow = new QHBoxLayout(refusal);
    refusalRow->setContentsMargins(0, 0, 0, 0);
    refusalRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
    refusalRow->addWidget(
        new design::SymbolImage(QStringLiteral("xmark.octagon"),
                                QFontMetricsF(ZorvaFont::caption()).height() * 0.8,
                                ZorvaColor::textSecondary, refusal),
        0, Qt::AlignTop);
    // The text moves into the wrapper so that it and its symbol come and go together. Later code
    // reaches the wrapper through the text's parent, so the text must stay its direct child.
    m_refusal->setParent(refusal);
    refusalRow->addWidget(m_refusal, 1);
    actionRow->addWidget(refusal, 1);
    // Takes up the free width while the refusal is hidden, which keeps the remove button at the
    // trailing edge.
    actionRow->addStretch(0);
    auto *remove = new design::IconButton(QStringLiteral("trash"), first.name, ZorvaColor::danger,
                                          false, m_actions);
    m_buttons[Action::remove] = remove;
    actionRow->addWidget(remove, 0, Qt::AlignVCenter);
    for (const auto &[action, b] : m_buttons) {
        // The action is copied into the handler, so one connection per button is enough and act
        // does the choosing.
        connect(b, &QAbstractButton::clicked, this, [this, action = action] { act(action); });
        b->hide();
    }
    addContent(m_actions);

    // Qt shows children together with their parent unless they were hidden explicitly. Without
    // this loop, rows that apply leaves alone would appear empty when the card is first shown.
    for (QWidget *hidden :
         {static_cast<QWidget *>(m_presence), static_cast<QWidget *>(m_update),
          static_cast<QWidget *>(m_speed), m_stateLine, m_note, m_badges,
          static_cast<QWidget *>(m_experimental), static_cast<QWidget *>(m_addedByYou),
          static_cast<QWidget *>(m_statusNote), static_cast<QWidget *>(m_progress), m_operation,
          static_cast<QWidget *>(m_loadBar), refusal}) {
        hidden->hide();
    }
    // Widgets created later lie above earlier siblings, so the star is lifted over the rows that
    // were added after it.
    m_favourite->raise();
}

void LocalModelCardView::showRow(QWidget *row, bool visible, bool animated) {
    // Tests the row's own hidden flag, not its visibility on screen, because a row inside a card
    // that is not yet shown is never visible. A row that already is as asked, even one still
    // rising, is left alone.
    if (visible == !row->isHidden()) {
        return;
    }
    // A row that comes and goes again while it still rises must not keep the old animation,
    // which holds the effect the new one replaces.
    if (QPointer<design::MotionAnimation> &running = m_appearing[row]; running) {
        running->stop();
        row->setGraphicsEffect(nullptr);
    }
    // A card that is itself fading in shows its rows at once: one fading widget may not hold
    // another.
    if (visible && animated && graphicsEffect() == nullptr) {
        // The animation is remembered per row so that a change during the rise can stop it. The
        // pointer clears itself when the animation is deleted.
        m_appearing[row] = design::animateAppear(*row, design::Edge::bottom, true);
    } else {
        row->setVisible(visible);
    }
}

// Returns whether the card can represent the entry. An equal card with other differences is stored
// and shown; a fully equal entry returns true without any work; a different card returns false and
// leaves the old entry in place.
bool LocalModelCardView::setEntry(const local::ModelRegistry::Entry &entry) {
    if (!(entry.card == m_entry.card)) {
        return false;
    }
    if (!(entry == m_entry)) {
        m_entry = entry;
        refresh();
    }
    return true;
}

void LocalModelCardView::refresh() {
    apply(LocalModelCardContent::make(m_entry, LocalModelCardInputs::of(m_app.local(), m_entry)),
          true);
}

void LocalModelCardView::apply(const LocalModelCardContent &c, bool animated) {
    // Recorded before the early return below, so a status change that leaves the content equal
    // does not trigger a refresh at each later status signal.
    m_status = downloadStatus(m_app.local(), m_entry.card.id);
    // The built flag forces the first pass through even if the content happens to equal a default
    // one. After that, equal content costs only the comparison.
    if (m_built && c == m_content) {
        return;
    }
    const bool animate = animated && m_built;
    // Collects all widget changes in one callable, so that the same code runs either inside a
    // motion or directly.
    const auto change = [&] {
        if (!(c.report == m_compatibility->report())) {
            m_compatibility->setReport(c.report);
        }
        m_favourite->setSymbol(c.favourite.symbol);
        m_favourite->setTint(c.favouriteTint);
        m_favourite->setAccessibleName(c.favourite.accessibleName);
        m_favourite->setToolTip(c.favourite.accessibleName);

        // The state line.
        if (c.presence) {
            // Absent values only hide their widget and leave the old text in it; the same holds
            // for the speed, the note, the operation and the refusal below.
            m_presence->setContent(c.presence->symbol, c.presence->text, c.presence->color);
        }
        m_presence->setVisible(c.presence.has_value());
        m_update->setVisible(c.update.has_value());
        if (c.speed) {
            m_speed->setText(*c.speed);
            design::ZorvaAccessible::setValue(m_speed, c.speedValue);
        }
        m_speed->setVisible(c.speed.has_value());
        m_stateLine->setVisible(c.showsStateLine);

        // The experimental note.
        m_experimental->setVisible(c.experimentalBadge);
        m_addedByYou->setVisible(c.addedByYouBadge);
        m_badges->setVisible(c.experimentalBadge || c.addedByYouBadge);
        if (c.statusNote) {
            m_statusNote->setText(*c.statusNote);
        }
        m_statusNote->setVisible(c.statusNote.has_value());
        // Gives the group one spoken name from the parts that are shown. With both badges and no
        // status note it becomes "Experimental, Added by you".
        QStringList noteParts;
        if (c.experimentalBadge) {
            noteParts << QStringLiteral("Experimental");
        }
        if (c.addedByYouBadge) {
            noteParts << QStringLiteral("Added by you");
        }
        if (c.statusNote) {
            noteParts << *c.statusNote;
        }
        m_note->setAccessibleName(noteParts.join(QStringLiteral(", ")));
        m_note->setVisible(c.showsNote);

        // The progress and the operation.
        if (c.progress) {
            m_progress->setStatus(*c.progress);
        }
        showRow(m_progress, c.progress.has_value(), animate);
        if (c.operationLabel) {
            m_operationLabel->setText(*c.operationLabel);
            m_operation->setAccessibleName(*c.operationLabel);
        }
        if (c.loadFraction) {
            m_loadBar->setFraction(*c.loadFraction);
        }
        // The bar lies inside the operation row, so it is seen only while an operation label is
        // present too.
        m_loadBar->setVisible(c.loadFraction.has_value());
        showRow(m_operation, c.operationLabel.has_value(), animate);

        // The action row.
        for (const auto &[action, b] : m_buttons) {
            // Finds the content's description of this button, if it has one. With pause and cancel
            // listed and no remove button, those two are shown and the other six are hidden.
            const LocalModelCardContent::Button *shown = nullptr;
            for (const auto &candidate : c.buttons) {
                if (candidate.action == action) {
                    shown = &candidate;
                }
            }
            if (c.remove && c.remove->action == action) {
                shown = &*c.remove;
            }
            if (shown) {
                // An empty text, as for a button with a symbol alone, must not overwrite the label
                // the widget already has.
                if (!shown->text.isEmpty()) {
                    b->setText(shown->text);
                }
                b->setObjectName(shown->objectName);
                b->setEnabled(shown->enabled);
                // Falls back to the visible text, so a button without a name of its own is still
                // announced.
                b->setAccessibleName(shown->accessibleName.isEmpty() ? shown->text
                                                                     : shown->accessibleName);
                b->setAccessibleDescription(shown->hint);
                // Yields null for all buttons but the download button, whose class has no Q_OBJECT
                // macro and so cannot be told apart by qobject_cast.
                if (auto *symbolic = dynamic_cast<SymbolTextButton *>(b)) {
                    symbolic->setSymbol(shown->symbol);
                }
            }
            b->setVisible(shown != nullptr);
        }
        if (c.refusal) {
            m_refusal->setText(*c.refusal);
        }
        m_refusal->parentWidget()->setVisible(c.refusal.has_value());
    };
    // The remove button is left out, so focus is held only for the buttons before the spacer.
    std::vector<QAbstractButton *> row;
    for (const auto &[action, b] : m_buttons) {
        if (action != Action::remove) {
            row.push_back(b);
        }
    }
    // Must run before the change, because Qt moves the focus away as soon as the focused button is
    // hidden or disabled. The predicate tells whether a button will still be shown and enabled in
    // the new content.
    QAbstractButton *focused = m_focus.take(row, [&](QAbstractButton *button) {
        for (const auto &shown : c.buttons) {
            // The lookup throws for an action without a button in the map, so the content's
            // buttons must never include the favourite action.
            if (m_buttons.at(shown.action) == button) {
                return shown.enabled;
            }
        }
        return false;
    });
    // Compares with the previous content, which is replaced only afterwards. A change that leaves
    // the key the same, such as a new text, is applied without motion.
    if (animate && c.stateKey != m_content.stateKey) {
        design::withZorvaMotion(design::ZorvaMotion::standard(),
                                design::ZorvaAppearance::of(this).reduceMotion(), change);
    } else {
        change();
    }
    m_content = c;
    m_built = true;
    // The other half of a pair takes the place of the focused button.
    static const std::map<Action, Action> partners{
        {Action::load, Action::unload},    {Action::unload, Action::load},
        {Action::pause, Action::resume},   {Action::resume, Action::pause},
        {Action::download, Action::pause}, {Action::cancel, Action::download}};
    // Stays null when no button of the row was focused or when the action has no partner, as with
    // chat. After a focused Download starts its work, the partner is Pause.
    QAbstractButton *partner = nullptr;
    for (const auto &[action, b] : m_buttons) {
        if (const auto found = partners.find(action); b == focused && found != partners.end()) {
            partner = m_buttons.at(found->second);
        }
    }
    // Runs after the change, when the new visibility and enabled states are in place; the original
    // button is named before its partner.
    m_focus.keep(focused, {focused, partner});
}

void LocalModelCardView::resizeEvent(QResizeEvent *event) {
    ZorvaCard::resizeEvent(event);
    // Over the header's top trailing corner, 8 points right of and above it.
    const int side = design::IconButton::hitSide;
    const int padding = static_cast<int>(defaultPadding);
    // If the padding were 16 and the hit side 28, a card 400 wide would put the star at x = 400 -
    // 16 - 28 + 8 = 364 and y = 16 - 8 = 8.
    m_favourite->move(event->size().width() - padding - side + 8, padding - 8);
}

// Starts the work and returns without touching the widgets. The continuations capture the
// application model and copied values, never the card, because the card may be gone when they run.
void LocalModelCardView::act(LocalModelCardAction action) {
    AppModel *app = &m_app;
    LocalModels &local = app->local();
    const local::LocalModelCard &card = m_entry.card;
    const std::string id = card.id;
    switch (action) {
    case Action::favourite:
        local.toggleFavorite(id);
        return;
    case Action::chat:
        // The name is copied into the continuation for the error text. A null controller means
        // that no conversation was started; success shows no toast.
        newConversation(*app, core::ModelRef(core::ProviderKind::mlx, id), std::string(),
                        std::nullopt)
            .then(app, [app, name = card.displayName](ChatController *chat) {
                if (chat == nullptr) {
                    ui::show(*app,
                             QStringLiteral("A conversation with ") + quoted(name) +
                                 QStringLiteral(" could not be started."),
                             Toast::Kind::error);
                }
            });
        return;
    case Action::load:
        local.load(id, false).then(app, [app](const LocalResult &r) { toastFailure(*app, r); });
        return;
    case Action::unload:
        // The result is dropped on purpose here, as for pause and cancel, so these three report no
        // failure by toast.
        static_cast<void>(local.unload(id));
        return;
    case Action::pause:
        static_cast<void>(local.pause(id));
        return;
    case Action::resume:
        local.resume(id).then(app, [app](const LocalResult &r) { toastFailure(*app, r); });
        return;
    case Action::cancel:
        static_cast<void>(local.cancel(id));
        return;
    case Action::download:
        // Decides by the content last applied, so the click does what the card was showing. With a
        // licence to review nothing is downloaded here, even if there is no detail callback.
        if (m_content.reviewsLicence) {
            if (m_openDetail) {
                m_openDetail();
            }
            return;
        }
        local.download(card).then(app, [app](const LocalResult &r) { toastFailure(*app, r); });
        return;
    case Action::remove:
        askToRemove();
        return;
    }
}

// Allows one confirmation at a time. The guarded pointer becomes null when the dialog is deleted,
// after which the question can be asked again.
void LocalModelCardView::askToRemove() {
    if (m_confirmation) {
        return;
    }
    AppModel *app = &m_app;
    // The texts come from the content shown now, while the identifier and name are copied, so the
    // confirmed removal concerns this model even if the card changes or disappears meanwhile.
    m_confirmation = design::confirmAction(
        this, m_content.removeTitle, m_content.removeMessage, m_content.removeConfirm,
        design::ConfirmKind::destructive,
        [app, id = m_entry.card.id, name = m_entry.card.displayName] {
            app->local().remove(id).then(app, [app, id, name](std::int64_t freed) {
                // The deletion failing leaves the model installed.
                if (isInstalled(app->local(), id)) {
                    ui::show(*app,
                             QStringLiteral("The files of ") + quoted(name) +
                                 QStringLiteral(" could not be deleted."),
                             Toast::Kind::error);
                    return;
                }
                // Reached only when the model is no longer installed; the amount is the one
                // reported by the removal itself, not the catalogue size.
                ui::show(*app,
                         QStringLiteral("Removed. ") + bytes(freed) + QStringLiteral(" freed."),
                         Toast::Kind::success);
            });
        },
        {.name = QStringLiteral("model-card-remove"), .warning = true});
}

} // namespace zorva::ui
