#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include "ZorvaDesign/Components/ButtonReturnKey.hpp"
#include "ZorvaDesign/Components/FocusRingOverlay.hpp"
#include "ZorvaDesign/Components/ValueControlWheel.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyleFactory>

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

void ZorvaStyle::polish(QWidget *widget) {
    QProxyStyle::polish(widget);
    if (widget != nullptr) {
        ValueControlWheel::guard(*widget);
        ButtonReturnKey::guard(*widget);
        FocusRingOverlay::guard(*widget);
    }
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
