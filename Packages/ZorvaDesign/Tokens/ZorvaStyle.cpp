#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyleFactory>

namespace zorva::design {
namespace {

// Rounds of layout requests settled before a paint: a request posted by the last round runs in
// the next; a layout that asks again every time stops here.
constexpr int settleRounds = 16;

class LayoutBeforePaint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest && m_settling) {
            ++m_settled;
        } else if (event->type() == QEvent::UpdateRequest && !m_settling) {
            m_settling = true;
            settle();
            QCoreApplication::sendPostedEvents(nullptr, beforePaintEvent());
            // What those did may have asked for layouts again.
            settle();
            m_settling = false;
        }
        return false;
    }

private:
    // Each round runs the requests posted before it; a round that ran none ends the settling.
    void settle() {
        for (int round = 0; round < settleRounds; ++round) {
            m_settled = 0;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (m_settled == 0) {
                break;
            }
        }
    }

    bool m_settling = false;
    int m_settled = 0;
};

} // namespace

ZorvaStyle::ZorvaStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void applyZorvaStyle() {
    QApplication::setStyle(new ZorvaStyle);
}

QEvent::Type beforePaintEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void settleLayoutsBeforePaint() {
    static QPointer<LayoutBeforePaint> settles;
    if (settles == nullptr && qApp != nullptr) {
        settles = new LayoutBeforePaint(qApp);
        qApp->installEventFilter(settles);
    }
}

} // namespace zorva::design
