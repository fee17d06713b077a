#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionToolButton>
#include <QWidget>

namespace zorva::design {
namespace {

class LayoutBeforePaint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        if (event->type() == QEvent::UpdateRequest && !m_settling) {
            m_settling = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            m_settling = false;
        }
        return false;
    }

private:
    bool m_settling = false;
};

} // namespace

ZorvaStyle::ZorvaStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ZorvaStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const {
    const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
    if (control == CC_ToolButton && button != nullptr && widget != nullptr &&
        widget->property(plainMenuProperty).toBool()) {
        QStyleOptionToolButton plain(*button);
        plain.features &=
            ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        plain.state &= ~(State_MouseOver | State_Sunken | State_On | State_Raised);
        plain.state |= State_AutoRaise;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void applyZorvaStyle() {
    QApplication::setStyle(new ZorvaStyle);
}

void settleLayoutsBeforePaint() {
    static QPointer<LayoutBeforePaint> settles;
    if (settles == nullptr && qApp != nullptr) {
        settles = new LayoutBeforePaint(qApp);
        qApp->installEventFilter(settles);
    }
}

} // namespace zorva::design
