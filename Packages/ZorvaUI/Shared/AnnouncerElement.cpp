/*
 * Speaks each announced text through one unparented label, made at the first text and reused for
 * the rest.
 */
#include "ZorvaUI/Shared/AnnouncerElement.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"

#include <QApplication>
#include <QLabel>

namespace zorva::ui {

AnnouncerElement::AnnouncerElement(Announcer &announcer, QObject *parent)
    : QObject(parent) {
    connect(&announcer, &Announcer::announced, this, &AnnouncerElement::speak);
}

AnnouncerElement::~AnnouncerElement() = default;

void AnnouncerElement::speak(const QString &text) {
    // A QLabel needs a QApplication; the cast gives null for a plainer application object or none,
    // and the text is dropped.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (m_element == nullptr) {
        m_element = std::make_unique<QLabel>();
        m_element->setObjectName(QString::fromLatin1(elementName));
        m_element->setTextFormat(Qt::PlainText);
        design::ZorvaAccessible::mark(m_element.get(), design::ZorvaAccessible::Kind::notification);
    }
    m_element->setText(text);
    m_element->setAccessibleName(text);
    // Comes last, so the element already carries the new text and name.
    design::ZorvaAccessible::announce(m_element.get());
}

} // namespace zorva::ui
