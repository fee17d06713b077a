/*
 * Makes the widgets that page sections are put together from and hands them back to the caller,
 * owned through their Qt parent. A page gets a card from sectionCard, fills it with rows and text,
 * and passes it to titledSection, which moves it under its title. Selectable text uses a label
 * class of its own that resolves its colour again whenever its palette or parent changes.
 */
#include "ZorvaUI/Lab/ModelExplorer/LabSections.hpp"

#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

// A plain label whose colour follows the scheme it is shown in.
class SchemeLabel final : public QLabel {
public:
    SchemeLabel(const QString &text, design::DynamicColor color, QWidget *parent)
        : QLabel(text, parent)
        , m_color(color) {
        // changeEvent hears only of later changes, so the first colour is set here.
        applyColor();
    }

protected:
    void changeEvent(QEvent *event) override {
        QLabel::changeEvent(event);
        // A new parent can bring another colour scheme, so reparenting resolves the colour again
        // just as a palette change does.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
            applyColor();
        }
    }

private:
    void applyColor() {
        const QColor wanted = m_color.resolve(design::ZorvaAppearance::of(this).colorScheme());
        // setPalette raises a PaletteChange itself, which leads back here through changeEvent; the
        // comparison ends that loop on the second pass.
        if (palette().color(QPalette::WindowText) != wanted) {
            QPalette shown = palette();
            shown.setColor(QPalette::WindowText, wanted);
            setPalette(shown);
        }
    }

    design::DynamicColor m_color;
};

} // namespace

design::ZorvaCard *sectionCard(QWidget *parent) {
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, parent);
    card->content()->setSpacing(0);
    // Rows and sentences take the card's width, so that a sentence wraps at it.
    card->content()->setAlignment(Qt::Alignment());
    return card;
}

QWidget *titledSection(const QString &title, const std::optional<QString> &detail, QWidget *card,
                       QWidget *parent) {
    auto *section = new QWidget(parent);
    QVBoxLayout *layout = column(section, design::pixels(design::ZorvaSpace::md));
    layout->addWidget(new design::SectionTitle(title, detail, section));
    // The card was built under the caller's parent; from here the section owns it and deletes it
    // with itself.
    card->setParent(section);
    layout->addWidget(card);
    return section;
}

// Keeps no pointers to the rows, so it suits facts that are not rewritten later.
void addFacts(QVBoxLayout *layout, const std::vector<FactContent> &facts, QWidget *parent) {
    for (const FactContent &fact : facts) {
        layout->addWidget(new FactRow(fact.label, fact.value, fact.source, fact.mono, parent));
    }
}

design::ZorvaText *wrappedText(const QString &text, const QFont &font, design::DynamicColor color,
                               QWidget *parent) {
    auto *shown = new design::ZorvaText(text, font, color, parent);
    // Zero lifts the line limit, so the text is not cut short.
    shown->setMaxLines(0);
    return shown;
}

QLabel *selectableText(const QString &text, const QFont &font, design::DynamicColor color,
                       QWidget *parent) {
    auto *label = new SchemeLabel(text, color, parent);
    // By default QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(font);
    // Ignored across so a long unbroken run never widens the card; its height follows the width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

design::ZorvaBadge *badge(const BadgeContent &content, QWidget *parent) {
    return new design::ZorvaBadge(content.text, content.symbol, content.tone, parent);
}

} // namespace zorva::ui
