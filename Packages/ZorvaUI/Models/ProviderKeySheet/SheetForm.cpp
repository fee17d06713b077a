/*
 * Builds what a sheet is made of: a masked key field, buttons, a busy indicator and the frame
 * around them, with conversions between QString and UTF-8. sheetFrame puts a title bar above a
 * scroll area and returns the column inside that area, which is where the caller adds its
 * sections. Widgets are handed to Qt parents, which delete them, so the returned pointers are for
 * use and not for deletion.
 */
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaText;

SecureKeyField::SecureKeyField(QWidget *parent)
    : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setClearButtonEnabled(false);
}

void SecureKeyField::clearKey() {
    // setText drops the undo history along with the text.
    setText(QString());
}

// The text is copied before clearKey runs; in the reverse order the result would be empty. A
// second call in a row returns an empty string.
QString SecureKeyField::takeKey() {
    QString key = text();
    clearKey();
    return key;
}

QPushButton *sheetButton(const QString &title, const QString &symbol, const char *name,
                         QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    if (name != nullptr) {
        button->setObjectName(QString::fromLatin1(name));
    }
    // Inside a QDialog a push button is auto-default from the start, and Return could then press
    // it.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (!symbol.isEmpty()) {
        setSymbolIcon(*button, symbol);
    }
    return button;
}

QProgressBar *busyIndicator(const char *name, const QString &accessibleName, QWidget *parent) {
    auto *progress = new design::BusyIndicator(accessibleName, parent);
    progress->setObjectName(QString::fromLatin1(name));
    return progress;
}

// Needs a sheet without a layout, as Qt refuses a second one, and a title that is not null. The
// leading and trailing widgets may be null.
QVBoxLayout *sheetFrame(QWidget &sheet, QWidget *leading, ZorvaText *title, QWidget *trailing) {
    auto *outer = new QVBoxLayout(&sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QWidget(&sheet);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::md));
    title->setParent(bar);
    title->setMaxLines(1);
    title->setAlignment(Qt::AlignCenter);
    // Equal sides keep the title centred.
    auto *leadingSide = new QWidget(bar);
    auto *leadingLayout = new QHBoxLayout(leadingSide);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    if (leading != nullptr) {
        leading->setParent(leadingSide);
        leadingLayout->addWidget(leading);
    }
    // The stretch pushes the button to the outer edge and holds the side open when there is no
    // button.
    leadingLayout->addStretch(1);
    auto *trailingSide = new QWidget(bar);
    auto *trailingLayout = new QHBoxLayout(trailingSide);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->addStretch(1);
    if (trailing != nullptr) {
        trailing->setParent(trailingSide);
        trailingLayout->addWidget(trailing);
    }
    // Shares of 1, 2 and 1 split 400 free pixels into 100, 200 and 100. A button that needs more
    // than its share shifts the title.
    barLayout->addWidget(leadingSide, 1);
    barLayout->addWidget(title, 2);
    barLayout->addWidget(trailingSide, 1);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(&sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(design::margins(design::ZorvaSpace::xl, design::ZorvaSpace::sm,
                                               design::ZorvaSpace::xl, design::ZorvaSpace::xl));
    // Between the form's sections, a step above the large gap; no token is 18.
    constexpr int formSectionSpacing = 18;
    column->setSpacing(formSectionSpacing);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    return column;
}

// The explicit length keeps embedded null characters.
std::string utf8(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The view need not end in a null character, so its length is passed along.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace zorva::ui
