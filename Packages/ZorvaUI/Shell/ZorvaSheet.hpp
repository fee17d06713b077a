#pragma once

#include <QDialog>

#include <functional>

namespace zorva::ui {

// The container every sheet is presented in: a window-modal dialog holding one content view,
// 620 by 680 points unless told otherwise. Escape closes it; the dismiss action runs once,
// whichever way it went away.
class ZorvaSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 620;
    static constexpr int defaultHeight = 680;

    ZorvaSheet(QWidget *content, QWidget *parent, int width = defaultWidth,
               int height = defaultHeight, std::function<void()> onDismiss = {});

    [[nodiscard]] QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
};

// Presents `content` in a new sheet over `parent`'s window; the sheet deletes itself once closed.
ZorvaSheet *zorvaSheet(QWidget *parent, QWidget *content, std::function<void()> onDismiss = {},
                       int width = ZorvaSheet::defaultWidth,
                       int height = ZorvaSheet::defaultHeight);

} // namespace zorva::ui
