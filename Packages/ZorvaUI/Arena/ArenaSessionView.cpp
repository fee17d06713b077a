#include "ZorvaUI/Arena/ArenaSessionView.hpp"

#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

ArenaSessionView::ArenaSessionView(std::shared_ptr<ArenaController> controller, OnReuse onReuse,
                                   QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_onReuse(std::move(onReuse)) {
    setObjectName(QStringLiteral("arena-session"));
    auto *column = new QVBoxLayout(this);
    const int margin = design::pixels(design::ZorvaSpace::lg);
    column->setContentsMargins(margin, margin, margin, margin);
    m_title = new design::ZorvaText(QString(), design::ZorvaFont::title(),
                                    design::ZorvaColor::textPrimary, this);
    m_title->setObjectName(QStringLiteral("arena-session-title"));
    m_title->setMaxLines(2);
    column->addWidget(m_title);
    column->addStretch();
    connect(m_controller.get(), &ArenaController::changed, this, [this](ArenaChange what, int) {
        if (what == ArenaChange::session) {
            showTitle();
        }
    });
    showTitle();
}

void ArenaSessionView::showTitle() {
    const auto &session = m_controller->state().session;
    const auto title = session ? session->title : std::string();
    m_title->setText(title.empty() ? QStringLiteral("Untitled comparison")
                                   : QString::fromStdString(title));
}

} // namespace zorva::ui
