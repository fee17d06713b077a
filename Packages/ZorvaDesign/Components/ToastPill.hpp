#pragma once

#include "ZorvaDesign/Components/Toast.hpp"

#include <QWidget>

namespace zorva::design {

class SymbolImage;
class ZorvaText;

// The toast's pill ("toast-pill"): the kind's symbol and up to three lines of text on the
// raised surface in a capsule with a strong border. A notification to assistive technology
// with a "Dismiss" action; a click anywhere on it dismisses it.
class ToastPill : public QWidget {
    Q_OBJECT

public:
    explicit ToastPill(QWidget *parent = nullptr);

    void showToast(const Toast &toast);
    [[nodiscard]] ZorvaText *text() const { return m_text; }
    [[nodiscard]] Toast::Kind kind() const { return m_kind; }
    void setPaintOpacity(double opacity);
    [[nodiscard]] double paintOpacity() const { return m_opacity; }

    // The pill's size for the width available to it.
    [[nodiscard]] QSize sizeFor(int available) const;

    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    SymbolImage *m_symbol;
    ZorvaText *m_text;
    Toast::Kind m_kind = Toast::Kind::info;
    double m_opacity = 1.0;
};

// The pill's shadow, under it and transparent to the mouse.
class ToastShadow : public QWidget {
    Q_OBJECT

public:
    static constexpr int margin = 30;
    explicit ToastShadow(QWidget *parent = nullptr);
    void setPaintOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity = 1.0;
};

} // namespace zorva::design
