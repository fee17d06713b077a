/*
 * Builds the page once in the constructor and lets addSection fill it later. The column ends in a
 * stretch, and sections go in just before it, so they keep the order of the calls and gather at
 * the top.
 */
#include "ZorvaUI/Shared/LabPage.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

constexpr double labPageStars = 0.4;

} // namespace

LabPage::LabPage(const QString &title, QWidget *parent)
    : QWidget(parent) {
    setWindowTitle(title);
    zorvaInlineTitle(this);
    m_backdrop = design::zorvaBackdrop(this, labPageStars);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("lab-page-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Content takes the viewport's width, so sections fit themselves to the page instead of
    // needing the horizontal bar that is switched off below.
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    const int margin = design::pixels(design::ZorvaSpace::lg);
    m_column->setContentsMargins(margin, margin, margin, margin);
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xl));
    m_column->addStretch();
    m_scroll->setWidget(content);
    frame->addWidget(m_scroll);
}

void LabPage::addSection(QWidget *section) {
    // The last item is the stretch: with two sections in place the count is 3 and the new one goes
    // in at index 2.
    m_column->insertWidget(m_column->count() - 1, section);
}

} // namespace zorva::ui
