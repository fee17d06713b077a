/*
 * Sets up a wrapping plain-text widget whose colours follow the appearance in force where it sits,
 * looked up at construction and again when its palette or parent changes.
 */
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QEvent>
#include <QTextDocument>

namespace zorva::ui {

MessageText::MessageText(const QString &text, const QFont &font, design::DynamicColor color,
                         QWidget *parent)
    : SelectableText(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setContextMenuPolicy(Qt::NoContextMenu);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(font);
    document()->setDefaultFont(font);
    initColorScheme(design::ZorvaAppearance::of(this).colorScheme());
    setForeground(color);
    setPlainText(text);
}

void MessageText::setShownText(const QString &text) {
    // Setting the text again would drop the reader's selection, so equal text is left alone.
    if (text != toPlainText()) {
        setPlainText(text);
    }
}

void MessageText::changeEvent(QEvent *event) {
    SelectableText::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        // Many palette changes leave the scheme as it was; those need no recolouring.
        if (scheme != colorScheme()) {
            setColorScheme(scheme);
        }
    }
}

} // namespace zorva::ui
