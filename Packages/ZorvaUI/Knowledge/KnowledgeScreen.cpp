/*
 * Starts as a placeholder and swaps in the real body the first time the page shows. The controller
 * is made before the body, which takes a reference to it, and teardown runs the other way round.
 * Later shows skip the construction and only reload.
 */
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

KnowledgeScreen::KnowledgeScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_placeholder(new QWidget(this)) {
    setObjectName(QStringLiteral("knowledge-screen"));
    design::zorvaBackdrop(this, 0.35);
    m_placeholder->setObjectName(QStringLiteral("knowledge-opening"));
    auto *column = new QVBoxLayout(m_placeholder);
    column->setSpacing(design::pixels(design::ZorvaSpace::sm));
    column->addStretch();
    column->addWidget(new design::BusyIndicator(tr("Opening Knowledge")), 0, Qt::AlignHCenter);
    column->addWidget(new design::ZorvaText(tr("Opening Knowledge"), design::ZorvaFont::footnote(),
                                            design::ZorvaColor::textSecondary),
                      0, Qt::AlignHCenter);
    column->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_placeholder);
}

KnowledgeScreen::~KnowledgeScreen() {
    // A page that never showed has neither body nor controller; its placeholder goes with it as a
    // child widget.
    if (m_model) {
        // The body goes first; the controller follows once its work has ended.
        delete m_content;
        // Called only after the body is deleted. Left to QWidget's destructor, the body would
        // outlive this call while still referring to the controller.
        m_model->release();
    }
}

void KnowledgeScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_model) {
        m_model = new KnowledgeController(m_app.sharedStore(), m_app.runner());
        m_content = new KnowledgeContent(m_app, *m_model, this);
        // replaceWidget hands back the layout item that held the placeholder, and the caller owns
        // it. The placeholder widget itself is not deleted with that item and needs the next line.
        delete layout()->replaceWidget(m_placeholder, m_content);
        delete m_placeholder;
        m_placeholder = nullptr;
    }
    (void)m_model->reload();
}

} // namespace zorva::ui
