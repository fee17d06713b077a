#include "ZorvaUI/Shared/Announcer.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"

#include <QApplication>
#include <QLabel>

namespace zorva::ui {

Announcer::Announcer(QString objectName)
    : m_objectName(std::move(objectName)) {}

Announcer::~Announcer() = default;

void Announcer::announce(const QString &text) {
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (m_element == nullptr) {
        auto label = std::make_unique<QLabel>();
        label->setObjectName(m_objectName);
        label->setTextFormat(Qt::PlainText);
        design::ZorvaAccessible::mark(label.get(), design::ZorvaAccessible::Kind::notification);
        m_element = std::move(label);
    }
    static_cast<QLabel *>(m_element.get())->setText(text);
    m_element->setAccessibleName(text);
    design::ZorvaAccessible::announce(m_element.get());
}

} // namespace zorva::ui
