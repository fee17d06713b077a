#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>
#include <QEvent>

namespace zorva::ui {
namespace {

void tint(QAbstractButton &button, const QString &symbol) {
    const design::ColorScheme scheme = design::ZorvaAppearance::of(&button).colorScheme();
    button.setIcon(QIcon(design::ZorvaSymbols::pixmap(
        symbol, 16, design::ZorvaColor::textPrimary.resolve(scheme), button.devicePixelRatioF())));
}

class Retint final : public QObject {
public:
    Retint(QAbstractButton &button, QString symbol)
        : QObject(&button)
        , m_button(button)
        , m_symbol(std::move(symbol)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &m_button && event->type() == QEvent::PaletteChange) {
            tint(m_button, m_symbol);
        }
        return false;
    }

private:
    QAbstractButton &m_button;
    QString m_symbol;
};

} // namespace

void setSymbolIcon(QAbstractButton &button, const QString &symbol) {
    tint(button, symbol);
    button.installEventFilter(new Retint(button, symbol));
}

} // namespace zorva::ui
