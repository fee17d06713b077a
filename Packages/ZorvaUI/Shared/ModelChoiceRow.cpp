/*
 * Splits the row into a fixed chevron, made once in the constructor, and a content widget that
 * rebuild replaces whenever the choice changes. rebuild picks one of three looks from the
 * reference and the library, and gives the button the matching accessible name. Presses pass
 * through the content to the button, whose clicked signal the caller listens to.
 */
#include "ZorvaUI/Shared/ModelChoiceRow.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>

namespace zorva::ui {
namespace {

constexpr double choiceLogoSize = 30;
constexpr double choicePlusPoints = 20;
constexpr double choiceChevronPoints = 11;

} // namespace

ModelChoiceRow::ModelChoiceRow(const ModelLibrary &library, std::optional<core::ModelRef> ref,
                               const QString &placeholder, QWidget *parent)
    : QAbstractButton(parent)
    , m_library(library)
    , m_ref(std::move(ref))
    , m_placeholder(placeholder) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    setAccessibleDescription(QStringLiteral("Opens the model picker"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *chevron =
        new design::SymbolImage(QStringLiteral("chevron.up.chevron.down"), choiceChevronPoints,
                                design::ZorvaColor::textTertiary, this);
    // The chevron is decoration, so it is hidden from accessibility; the button's own name and
    // description say what it does.
    design::ZorvaAccessible::mark(chevron, design::ZorvaAccessible::Kind::hidden);
    m_row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Comes last because rebuild inserts the content into m_row in front of the chevron.
    rebuild();
}

void ModelChoiceRow::setRef(std::optional<core::ModelRef> ref) {
    // An equal reference keeps the present children, so callers may set it repeatedly at no cost.
    if (m_ref == ref) {
        return;
    }
    m_ref = std::move(ref);
    rebuild();
}

void ModelChoiceRow::rebuild() {
    // Null on the first call, which delete accepts. Later it destroys the old content with all its
    // children at once, and Qt takes it out of the layout, so no pointer to a child may be kept
    // across a rebuild.
    delete m_content;
    m_content = new QWidget(this);
    // Covers the children too; otherwise a child that handles the mouse could keep a press from
    // the button.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *content = new QHBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(design::pixels(design::ZorvaSpace::md));
    // Empty both when nothing is chosen and when the library has no description of the choice;
    // m_ref tells these two apart below.
    const auto described = m_ref ? info(m_library, *m_ref) : std::nullopt;
    QString spoken;
    if (described) {
        auto *row = new ModelRow(*described, std::nullopt, false, false, true, m_content);
        row->setObjectName(QStringLiteral("model-choice-model"));
        content->addWidget(row, 1);
        spoken = QString::fromStdString(described->displayName);
    } else if (m_ref) {
        // Without a description no vendor is known, so the logo gets none and has just the
        // reference to go by.
        content->addWidget(new ProviderLogo(*m_ref, std::nullopt, choiceLogoSize, m_content), 0,
                           Qt::AlignVCenter);
        auto *name = new design::ZorvaText(QString::fromStdString(m_ref->modelID),
                                           design::ZorvaFont::bodyEmphasis(),
                                           design::ZorvaColor::textPrimary, m_content);
        name->setObjectName(QStringLiteral("model-choice-id"));
        name->setMaxLines(1);
        content->addWidget(name, 1);
        spoken = name->text();
    } else {
        auto *plus = new design::SymbolImage(QStringLiteral("plus.circle.fill"), choicePlusPoints,
                                             design::ZorvaColor::violet, m_content);
        design::ZorvaAccessible::mark(plus, design::ZorvaAccessible::Kind::hidden);
        content->addWidget(plus, 0, Qt::AlignVCenter);
        auto *text = new design::ZorvaText(m_placeholder, design::ZorvaFont::bodyEmphasis(),
                                           design::ZorvaColor::textPrimary, m_content);
        text->setObjectName(QStringLiteral("model-choice-placeholder"));
        text->setMaxLines(1);
        content->addWidget(text, 1);
        spoken = m_placeholder;
    }
    // The button has no text of its own, so a screen reader needs the name set here: the display
    // name, the raw identifier or the placeholder.
    setAccessibleName(spoken);
    // Index 0 puts the content before the chevron, and the stretch of 1 gives it the spare width,
    // keeping the chevron at the trailing end.
    m_row->insertWidget(0, m_content, 1);
}

void ModelChoiceRow::paintEvent(QPaintEvent * /*event*/) {
    // The children draw the row; the ring goes round them.
    design::FocusRing::paintAround(*this, design::ZorvaRadius::sm);
}

void ModelChoiceRow::focusInEvent(QFocusEvent *event) {
    // Qt's focus reason tells Tab from a mouse click, so the ring is given it along with the row.
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
