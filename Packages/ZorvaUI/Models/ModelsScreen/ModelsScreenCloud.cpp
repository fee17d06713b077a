/*
 * Builds the cloud provider and custom endpoint sections of the models screen and opens their
 * editor sheets. Both sections read the model library through the app model and redraw when it
 * signals a change. The cloud section remembers what it last showed, compares that with the new
 * state on the next turn of the event loop, and replaces single rows where it can; the endpoint
 * section makes its cards again at each signal. Clicks only set the provider or draft to edit, or
 * push a provider's model list. The present functions then turn that choice into a sheet, and drop
 * the choice when the sheet closes.
 */
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/EndpointDraft.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/EndpointSheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Models/Support/StatusColor.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace zorva::ui {

using core::ProviderKind;
using design::DynamicColor;
using design::SymbolImage;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaText;

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// The side of a provider's logo in its row.
constexpr int cloudRowLogoSize = 34;
// The focus ring's corner inside a row; no radius token is this small.
constexpr double cloudRowRingRadius = 6;

// A plain button whose whole rectangle takes the click; what it shows is its children, which
// leave the mouse to it. Takes Tab focus, with a ring when it came from the keyboard, and shows
// a light hover.
class RowButton final : public QAbstractButton {
public:
    // WA_Hover makes Qt repaint the button when the pointer enters or leaves; paintEvent reads
    // underMouse() and depends on those repaints.
    explicit RowButton(QWidget *parent = nullptr)
        : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

    // Adds a child that shows part of the label.
    template <class W>
    W *shows(W *widget) {
        // Without this a press on the logo or text would go to that child and not to the button.
        // NoFocus keeps the Tab key stopping once per button, not at its parts.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget->setFocusPolicy(Qt::NoFocus);
        return widget;
    }

    // The button draws no text of its own, so its size comes from the layout of its children; 44
    // by 44 applies while no layout is set.
    [[nodiscard]] QSize sizeHint() const override {
        return layout() != nullptr ? layout()->sizeHint() : QSize(44, 44);
    }
    // An explicit minimum, such as the 56 pixel height set in providerRow, takes precedence over
    // this hint inside a layout.
    [[nodiscard]] QSize minimumSizeHint() const override {
        return layout() != nullptr ? layout()->minimumSize() : QSize(44, 44);
    }

protected:
    void focusInEvent(QFocusEvent *event) override {
        // Written at each gain of focus, so a ring from an earlier Tab does not return when the
        // button is later focused by a click.
        m_keyboardFocus =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    // Paints nothing while idle, so the card behind shows through. A press gives the stronger tint
    // (0.08), hover or keyboard focus the lighter one (0.04), and the ring is drawn over the tint.
    void paintEvent(QPaintEvent *) override {
        const bool ring = hasFocus() && m_keyboardFocus;
        if (!underMouse() && !isDown() && !ring) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QColor fill = ZorvaColor::textPrimary.resolve(scheme);
        fill.setAlphaF(isDown() ? 0.08F : 0.04F);
        painter.fillRect(rect(), fill);
        if (ring) {
            painter.setPen(QPen(ZorvaColor::violet.resolve(scheme), 1.5));
            // The 1.5 wide pen is centred on its path and reaches 0.75 outwards; the inset of 1
            // keeps the stroke from being cut off at the widget's edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cloudRowRingRadius,
                                    cloudRowRingRadius);
        }
    }

private:
    bool m_keyboardFocus = false;
};

// The compact label: the symbol close beside its text, both in the text's colour.
QWidget *tightLabel(const QString &symbol, const QString &text, const QFont &font,
                    DynamicColor color, int maxLines, QWidget *parent) {
    auto *label = new QWidget(parent);
    auto *row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::xs));
    // QFontInfo gives the point size of the font in use, also when the font was set in pixels, so
    // the symbol matches the text. Top alignment keeps it at the first line when the words wrap.
    row->addWidget(new SymbolImage(symbol, QFontInfo(font).pointSizeF(), color, label), 0,
                   Qt::AlignTop);
    auto *words = new ZorvaText(text, font, color, label);
    words->setMaxLines(maxLines);
    row->addWidget(words, 1);
    return label;
}

// A provider without an entry gets one shared default state, so callers need no check for a
// missing one. Otherwise the reference points into the library's own container: use it at once and
// do not keep it across changes.
const ProviderState &stateOf(const ModelLibrary &library, ProviderKind kind) {
    static const ProviderState none;
    const auto found = library.providers().find(kind);
    return found == library.providers().end() ? none : found->second;
}

// Takes the font by value, so the caller's font keeps its weight.
QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

// Removes and deletes what the layout holds.
void clear(QLayout &layout) {
    // takeAt hands over the item, which must be deleted apart from its widget. Widgets inside a
    // nested layout would not be reached, so put only widgets directly into a layout that is
    // cleared here.
    while (QLayoutItem *item = layout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

// The first case that fits wins: no key, then an error, then a key not yet checked, then the
// result of the check. An error therefore hides an earlier successful check. A saved, unchecked
// key with a fetched list reads "Key saved", the masked key and "list cached", parted by dots.
QString ModelsScreen::statusLine(const ProviderState &state) {
    const QString masked = state.maskedKey ? qtext(*state.maskedKey) : QString();
    if (!state.hasKey) {
        return tr("Not connected");
    }
    if (state.error) {
        return qtext(state.error->message());
    }
    if (!state.status) {
        QString line = tr("Key saved") + dot + masked;
        if (state.modelsFetchedAt) {
            line += dot + tr("list cached");
        }
        return line;
    }
    if (state.status->ok) {
        return tr("Connected") + dot + masked;
    }
    return qtext(state.status->detail);
}

// Tests the same conditions in the same order as statusLine, so symbol and words describe the same
// case; change the two together. An error and a failed check share the triangle.
QString ModelsScreen::statusSymbol(const ProviderState &state) {
    if (!state.hasKey) {
        return QStringLiteral("circle.dashed");
    }
    if (state.error) {
        return QStringLiteral("exclamationmark.triangle");
    }
    if (!state.status) {
        return QStringLiteral("key");
    }
    return state.status->ok ? QStringLiteral("checkmark.circle")
                            : QStringLiteral("exclamationmark.triangle");
}

namespace {

// What a provider's row shows (its colour follows the symbol): a row is made again only when
// this changes.
struct RowLook {
    // Held apart from the line because it also picks the button's description and its "Manage" or
    // "Add key" text.
    bool hasKey = false;
    QString line;
    QString symbol;
    bool loading = false;
    // The number of models, or 0 without a key, so a list held for a provider without a key does
    // not cause its row to be made again.
    std::size_t listed = 0;
    // Compares member by member, so a field added to the struct takes part without further code.
    friend bool operator==(const RowLook &, const RowLook &) = default;
};

// A stored key counts as connected until a check of it fails; a key never checked counts.
bool isConnected(const ProviderState &state) {
    return state.hasKey && !state.error && (!state.status || state.status->ok);
}

// The heading's detail: how many of the keyed providers are connected, once any key is stored.
QString cloudDetail(const ModelLibrary &library) {
    // Takes a plain function pointer, which fits both the lambda without captures below and
    // isConnected.
    const auto count = [&](bool (*test)(const ProviderState &)) {
        return std::count_if(core::cloudKeyed.begin(), core::cloudKeyed.end(),
                             [&](ProviderKind kind) { return test(stateOf(library, kind)); });
    };
    if (count([](const ProviderState &state) { return state.hasKey; }) == 0) {
        return ModelsScreen::tr("Your own keys");
    }
    // The total is the size of cloudKeyed, with or without keys. With six providers, three stored
    // keys and one failed check this reads "2 of 6 connected".
    return ModelsScreen::tr("%1 of %2 connected")
        .arg(count(isConnected))
        .arg(core::cloudKeyed.size());
}

// Has to cover what providerRow reads from the state. If a row starts to show something more, add
// it to RowLook and here, or a change of it alone will leave the old row on screen. The values
// follow the member order of RowLook.
RowLook lookOf(const ProviderState &state) {
    return {state.hasKey, ModelsScreen::statusLine(state), ModelsScreen::statusSymbol(state),
            state.isLoading, state.hasKey ? state.models.size() : 0};
}

// The cloud section as last shown.
struct ShownCloud {
    // The order the rows stand in; update compares it with a fresh one to tell whether replacing
    // single rows is enough.
    std::vector<ProviderKind> order;
    QString detail;
    std::map<ProviderKind, RowLook> looks;
    // Plain pointers to widgets that Qt's parents own. They are valid until the row is replaced or
    // the column cleared, so both places must renew the entry.
    std::map<ProviderKind, QWidget *> rows;
    design::ZorvaCard *card = nullptr;
    // True from the first change signal until the update it queued begins.
    bool scheduled = false;
};

} // namespace

// Returns the section already filled. The helpers below outlive this call inside the signal
// connection, which is why they share one ShownCloud on the heap and not a local variable.
QWidget *ModelsScreen::cloudSection() {
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("cloud-section"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto shown = std::make_shared<ShownCloud>();
    // Two passes over cloudKeyed, first those with a key and then those without, each keeping the
    // given order. If A, B, C and D are listed and only B and D have keys, the result is B, D, A,
    // C.
    const auto keyedFirst = [this] {
        const ModelLibrary &library = m_app.library();
        std::vector<ProviderKind> order;
        for (const bool keyed : {true, false}) {
            for (const ProviderKind kind : core::cloudKeyed) {
                if (stateOf(library, kind).hasKey == keyed) {
                    order.push_back(kind);
                }
            }
        }
        return order;
    };
    // Starts from nothing: heading, card, dividers and rows are made anew. It takes the order by
    // value, since the caller's vector becomes the remembered one.
    auto rebuild = [this, column, shown](std::vector<ProviderKind> order) {
        clear(*column);
        // The widgets these entries point to were just deleted with the column's content, so the
        // entries have to go as well.
        shown->rows.clear();
        shown->looks.clear();
        const ModelLibrary &library = m_app.library();
        const QString detail = cloudDetail(library);
        auto *title = new design::SectionTitle(tr("Cloud providers"), detail);
        title->setObjectName(QStringLiteral("cloud-title"));
        column->addWidget(title);
        auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg);
        card->setObjectName(QStringLiteral("cloud-card"));
        // Rows touch each other and the dividers between them; each row brings its own padding, so
        // that its hover tint fills the full height.
        card->content()->setSpacing(0);
        bool first = true;
        for (const ProviderKind kind : order) {
            if (!first) {
                auto *divider = new QWidget(card);
                auto *inset = new QHBoxLayout(divider);
                // The row's leading padding, logo size and spacing.
                inset->setContentsMargins(design::pixels(design::ZorvaSpace::lg + cloudRowLogoSize +
                                                         design::ZorvaSpace::md),
                                          0, 0, 0);
                // Painted in the scheme it is shown in, also after a change of scheme.
                inset->addWidget(new LabDivider(divider));
                card->addContent(divider);
            }
            first = false;
            QWidget *row = providerRow(kind);
            card->addContent(row);
            shown->rows[kind] = row;
            // Recorded from the same state the row was just built from, so the next update
            // compares against what is on screen.
            shown->looks[kind] = lookOf(stateOf(library, kind));
        }
        column->addWidget(card);
        shown->card = card;
        // Moved only now, after the loop above has finished reading it.
        shown->order = std::move(order);
        shown->detail = detail;
    };
    // A refresh changes each provider's state several times, and many at once: the changes of
    // one turn of the loop are shown together, and only the rows whose look changed are made
    // again (the whole section when the order does).
    auto update = [this, shown, keyedFirst, rebuild] {
        // Reset before any work, so that a change signalled while the rows are being made queues
        // another update and is not lost.
        shown->scheduled = false;
        std::vector<ProviderKind> order = keyedFirst();
        // A new heading text also leads here, even with the order unchanged: a failed check that
        // turns "3 of 6" into "2 of 6" remakes the whole section. Loading or a new model count
        // leaves both as they are and goes on to the single rows.
        if (order != shown->order || cloudDetail(m_app.library()) != shown->detail) {
            rebuild(std::move(order));
            return;
        }
        // The order equals the shown one here, so each provider already has an entry in rows and
        // looks, and the subscripts below find it without inserting an empty one.
        for (const ProviderKind kind : shown->order) {
            RowLook look = lookOf(stateOf(m_app.library(), kind));
            if (look == shown->looks[kind]) {
                continue;
            }
            QWidget *old = shown->rows[kind];
            QVBoxLayout *rows = shown->card->content();
            QWidget *row = providerRow(kind);
            // The new row goes in at the old one's index, pushing the old one down before it is
            // removed. The index is asked of the layout because dividers take places too, so a
            // row's place in the order is not its index.
            rows->insertWidget(rows->indexOf(old), row);
            rows->removeWidget(old);
            delete old;
            shown->rows[kind] = row;
            shown->looks[kind] = std::move(look);
        }
    };
    // The first fill happens directly, before any signal, so the section is never returned empty.
    rebuild(keyedFirst());
    // With the section as context, both the connection and a waiting timer end when it is
    // destroyed; the closures hold a plain pointer to its column and must not run after that. A
    // zero timer fires once control is back in the event loop, so ten signals in one turn lead to
    // one update.
    connect(&m_app.library(), &ModelLibrary::providersChanged, section, [section, shown, update] {
        if (!shown->scheduled) {
            shown->scheduled = true;
            QTimer::singleShot(0, section, update);
        }
    });
    return section;
}

// Returns a row without a parent; the caller must put it into a layout, which takes it over. The
// wide button opens the key editor, and a second one beside it leads to the model list when there
// is one. The row is a snapshot of the state and does not follow later changes by itself.
QWidget *ModelsScreen::providerRow(ProviderKind kind) {
    const ProviderState &state = stateOf(m_app.library(), kind);
    const QString raw = qtext(core::rawValue(kind));
    const QString name = qtext(core::displayName(kind));
    // Decides three things below: the padding on the right, whether an action text is shown, and
    // whether the link to the models exists.
    const bool listed = state.hasKey && !state.models.empty();

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("provider-row-") + raw);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *button = new RowButton(row);
    button->setObjectName(QStringLiteral("provider-") + raw);
    // What the button shows are separate child widgets, so the name and status are joined here for
    // screen readers.
    button->setAccessibleName(name + QStringLiteral(", ") + statusLine(state));
    button->setAccessibleDescription(state.hasKey ? tr("Manages the key") : tr("Adds a key"));
    button->setMinimumHeight(56);
    auto *label = new QHBoxLayout(button);
    // The right padding shrinks when the models link follows, as the link brings padding of its
    // own.
    label->setContentsMargins(design::margins(
        design::ZorvaSpace::lg, design::ZorvaSpace::sm,
        listed ? design::ZorvaSpace::sm : design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    label->setSpacing(design::pixels(design::ZorvaSpace::md));
    label->addWidget(
        button->shows(new ProviderLogo(core::ModelRef(kind, "-"), std::nullopt, cloudRowLogoSize)),
        0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    auto *title =
        button->shows(new ZorvaText(name, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary));
    title->setMaxLines(1);
    texts->addWidget(title);
    // Made without a parent; adding it to the layout below gives it one. Two lines leave room for
    // an error message.
    QWidget *status =
        button->shows(tightLabel(statusSymbol(state), statusLine(state), ZorvaFont::caption(),
                                 statusColor(state), 2, nullptr));
    status->setObjectName(QStringLiteral("provider-status-") + raw);
    // shows() marks just the outer label; the symbol and the text inside it get the same attribute
    // here.
    for (QWidget *child : status->findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    texts->addWidget(status);
    label->addLayout(texts, 1);
    label->addSpacing(design::pixels(design::ZorvaSpace::sm));
    // While loading, the indicator takes the place of the action text. With a list at hand and no
    // loading, neither is shown and the models link stands alone at the end.
    if (state.isLoading) {
        auto *progress = button->shows(new design::BusyIndicator(QString()));
        progress->setObjectName(QStringLiteral("provider-loading-") + raw);
        progress->setFixedSize(24, 8);
        label->addWidget(progress, 0, Qt::AlignVCenter);
    } else if (!listed) {
        // Looks like a button but is only text: the click passes to the row button around it.
        // "Manage" appears for a key without any listed models.
        auto *action =
            button->shows(new ZorvaText(state.hasKey ? tr("Manage") : tr("Add key"),
                                        semibold(ZorvaFont::subheadline()), ZorvaColor::violet));
        action->setObjectName(QStringLiteral("provider-action-") + raw);
        action->setMaxLines(1);
        label->addWidget(action, 0, Qt::AlignVCenter);
    }
    // Captures the kind and not the state, since the state reference is meant for this call only.
    connect(button, &QAbstractButton::clicked, this, [this, kind] { setKeyEditor(kind); });
    layout->addWidget(button, 1);

    if (listed) {
        // A sibling of the main button and not its child, so a click on it opens the list without
        // also opening the key editor.
        auto *link = new RowButton(row);
        link->setObjectName(QStringLiteral("provider-models-") + raw);
        const QString count = QString::number(state.models.size());
        link->setAccessibleName(count + QStringLiteral(" ") + name + tr(" models"));
        link->setMinimumSize(44, 56);
        auto *linkLabel = new QHBoxLayout(link);
        linkLabel->setContentsMargins(design::margins(design::ZorvaSpace::md, 0));
        linkLabel->setSpacing(design::pixels(design::ZorvaSpace::xs));
        auto *number = link->shows(
            new ZorvaText(count, semibold(ZorvaFont::metricSmall()), ZorvaColor::violet));
        number->setMaxLines(1);
        linkLabel->addWidget(number, 0, Qt::AlignVCenter);
        linkLabel->addWidget(
            link->shows(new SymbolImage(QStringLiteral("chevron.right"), 11, ZorvaColor::violet)),
            0, Qt::AlignVCenter);
        connect(link, &QAbstractButton::clicked, this, [this, kind] { push(kind); });
        // Added without stretch, so the main button takes the remaining width.
        layout->addWidget(link);
    }
    return row;
}

// Only the cards live in the inner layout that is cleared and refilled; the heading, the add
// button and the caption are made once and stay.
QWidget *ModelsScreen::endpointSection() {
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("endpoint-section"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(tr("Custom endpoints"), tr("OpenAI-compatible")));
    auto *cards = new QVBoxLayout;
    cards->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addLayout(cards);
    // Makes all cards again, in the order the library gives them. Unlike the cloud section it
    // compares nothing and runs directly from the signal.
    auto rebuild = [this, cards] {
        clear(*cards);
        const ModelLibrary &library = m_app.library();
        for (const core::EndpointProfile &profile : library.endpoints()) {
            auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg);
            card->setObjectName(QStringLiteral("endpoint-card-") + qtext(profile.id));
            auto *button = new RowButton(card);
            button->setObjectName(QStringLiteral("endpoint-open-") + qtext(profile.id));
            auto *row = new QHBoxLayout(button);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(design::pixels(design::ZorvaSpace::md));
            row->addWidget(
                button->shows(new ProviderLogo(
                    core::ModelRef(ProviderKind::custom, "-", profile.id), std::nullopt, 38)),
                0, Qt::AlignVCenter);
            auto *texts = new QVBoxLayout;
            // A name over its address, a gap between the two smallest tokens.
            constexpr int endpointTextSpacing = 3;
            texts->setSpacing(endpointTextSpacing);
            auto *name = button->shows(new ZorvaText(qtext(profile.name), ZorvaFont::bodyEmphasis(),
                                                     ZorvaColor::textPrimary));
            name->setMaxLines(1);
            texts->addWidget(name);
            auto *address = button->shows(new ZorvaText(
                qtext(profile.baseURL), ZorvaFont::caption(), ZorvaColor::textSecondary));
            address->setMaxLines(1);
            texts->addWidget(address);
            // An error replaces the model count, even if a list from before is still held.
            const auto error = library.endpointErrors().find(profile.id);
            ZorvaText *line = nullptr;
            if (error != library.endpointErrors().end()) {
                line = new ZorvaText(qtext(error->second.message()), ZorvaFont::caption(),
                                     ZorvaColor::danger);
                line->setMaxLines(2);
            } else {
                // An endpoint without a list yet reads "0 models", the same as one whose list is
                // empty.
                const auto models = library.endpointModels().find(profile.id);
                const std::size_t count =
                    models == library.endpointModels().end() ? 0 : models->second.size();
                line = new ZorvaText(QString::number(count) + tr(" models"), ZorvaFont::caption(),
                                     ZorvaColor::textTertiary);
                line->setMaxLines(1);
            }
            line->setObjectName(QStringLiteral("endpoint-line-") + qtext(profile.id));
            texts->addWidget(button->shows(line));
            row->addLayout(texts, 1);
            if (profile.allowInsecureHTTP) {
                auto *badge = button->shows(new design::ZorvaBadge(
                    tr("HTTP"), QStringLiteral("lock.open"), design::ZorvaBadge::Tone::warning));
                badge->setObjectName(QStringLiteral("endpoint-http-") + qtext(profile.id));
                row->addWidget(badge, 0, Qt::AlignVCenter);
            }
            // Read from the finished line, so screen readers get the error or the count, whichever
            // is shown.
            button->setAccessibleName(qtext(profile.name) + QStringLiteral(", ") +
                                      qtext(profile.baseURL) + QStringLiteral(", ") + line->text());
            // The profile is copied into the closure, because the loop's reference ends with the
            // iteration. The click edits the profile as of the last rebuild, and endpointsChanged
            // replaces the card along with its copy.
            connect(button, &QAbstractButton::clicked, this, [this, profile] {
                setEndpointEditor(std::make_shared<EndpointDraft>(EndpointDraft::editing(profile)));
            });
            card->addContent(button);
            cards->addWidget(card);
        }
    };
    rebuild();
    // One loop works because the three signals have the same type; a signal with other parameters
    // would need its own connect.
    for (const auto changed :
         {&ModelLibrary::endpointsChanged, &ModelLibrary::endpointModelsChanged,
          &ModelLibrary::endpointErrorsChanged}) {
        connect(&m_app.library(), changed, section, rebuild);
    }
    auto *add = new design::ZorvaButton(tr("Add an endpoint"),
                                        design::ZorvaSecondaryButtonStyle{false}, section);
    add->setObjectName(QStringLiteral("add-endpoint"));
    // Makes the draft at the click and not beforehand, so each click starts with its own
    // identifier.
    connect(add, &QAbstractButton::clicked, this, [this] {
        setEndpointEditor(std::make_shared<EndpointDraft>(EndpointDraft::newDraft()));
    });
    column->addWidget(add);
    auto *caption = new ZorvaText(
        tr("Use this for your own inference server or any service that speaks the OpenAI chat "
           "API. Nothing is preconfigured."),
        ZorvaFont::caption(), ZorvaColor::textTertiary, section);
    caption->setObjectName(QStringLiteral("endpoint-caption"));
    column->addWidget(caption);
    return section;
}

// Shows the sheet for the provider in m_keyEditor, which must be set. A key sheet already open is
// closed first, so there is one at a time.
void ModelsScreen::presentKeyEditor() {
    if (auto *open = findChild<ZorvaSheet *>(QStringLiteral("key-sheet"))) {
        open->close();
    }
    const ProviderKind kind = *m_keyEditor;
    ZorvaSheet *sheet = zorvaSheet(this, new ProviderKeySheet(kind, m_app), [this, kind] {
        // Only the sheet's own provider is cleared: if another one has been chosen by the time
        // this sheet closes, that choice stays.
        if (m_keyEditor == kind) {
            m_keyEditor.reset();
        }
    });
    // The name is what the findChild call above looks for on the next call.
    sheet->setObjectName(QStringLiteral("key-sheet"));
}

void ModelsScreen::presentEndpointEditor() {
    if (auto *open = findChild<ZorvaSheet *>(QStringLiteral("endpoint-editor"))) {
        open->close();
    }
    // A share of its own keeps this draft alive until its sheet is gone, so the pointer comparison
    // below cannot meet a new draft at the same address.
    const std::shared_ptr<EndpointDraft> draft = m_endpointEditor;
    ZorvaSheet *sheet = zorvaSheet(this, new EndpointSheet(*draft, m_app), [this, draft] {
        // Compares which draft it is, not what it contains: closing an older sheet leaves a newer
        // draft alone, even one with equal values.
        if (m_endpointEditor == draft) {
            m_endpointEditor.reset();
        }
    });
    sheet->setObjectName(QStringLiteral("endpoint-editor"));
}

} // namespace zorva::ui
