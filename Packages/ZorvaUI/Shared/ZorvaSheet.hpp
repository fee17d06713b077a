#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

namespace zorva::ui {

// The container every sheet is presented in: a window-modal dialog holding one content view,
// 620 by 680 points unless told otherwise, never narrower than 460 or wider than 900, never
// lower than 380 or taller than 900. Escape rejects it, which dismisses it; the dismiss action
// runs once, whichever way it went away. A content that is a leave guard is asked before
// Escape or the window's close button closes the sheet.
class ZorvaSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 620;
    static constexpr int defaultHeight = 680;
    static constexpr int minimumWidth = 460;
    static constexpr int maximumWidth = 900;
    static constexpr int minimumHeight = 380;
    static constexpr int maximumHeight = 900;

    ZorvaSheet(QWidget *content, QWidget *parent, double width = defaultWidth,
               double height = defaultHeight, std::function<void()> onDismiss = {});

    [[nodiscard]] QWidget *content() const { return m_content; }
    // The ideal size asked for, within the bounds; a size that is not a number asks for the
    // default.
    [[nodiscard]] static int idealWidth(double width);
    [[nodiscard]] static int idealHeight(double height);
    [[nodiscard]] QSize sizeHint() const override;

    // Closes the sheet as Escape does; the content reaches it through `enclosing`.
    void dismiss();
    // The sheet a widget sits in, or null.
    [[nodiscard]] static ZorvaSheet *enclosing(const QWidget *widget);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Whether the content lets the sheet go now; once the user agrees, `reject` runs.
    [[nodiscard]] bool contentMayLeave();

    QWidget *m_content;
    QSize m_ideal;
};

// Presents `content` in a new sheet over `parent`'s window; the sheet deletes itself once closed.
ZorvaSheet *zorvaSheet(QWidget *parent, QWidget *content, std::function<void()> onDismiss = {},
                       double width = ZorvaSheet::defaultWidth,
                       double height = ZorvaSheet::defaultHeight);

// The Boolean form: a sheet shown while the presentation is on. Turning it on builds the content
// and opens a sheet over `presenter`; turning it off closes it. A sheet closed by the user
// (Escape, its own dismiss) turns the presentation off and says so.
class ZorvaSheetPresentation final : public QObject {
    Q_OBJECT

public:
    ZorvaSheetPresentation(QWidget *presenter, std::function<QWidget *()> content,
                           double width = ZorvaSheet::defaultWidth,
                           double height = ZorvaSheet::defaultHeight,
                           std::function<void()> onDismiss = {});

    void setPresented(bool presented);
    [[nodiscard]] bool isPresented() const { return m_sheet != nullptr; }
    [[nodiscard]] ZorvaSheet *sheet() const { return m_sheet; }

Q_SIGNALS:
    void presentedChanged(bool presented);

private:
    QWidget *m_presenter;
    std::function<QWidget *()> m_content;
    double m_width;
    double m_height;
    std::function<void()> m_onDismiss;
    QPointer<ZorvaSheet> m_sheet;
};

// The item form: a sheet shown while an item is set, its content built from that item. Setting
// an equal item keeps the sheet; a different one replaces it; none closes it. A sheet closed by
// the user clears the item and calls `cleared`.
template <class Item>
class ZorvaItemSheetPresentation {
public:
    ZorvaItemSheetPresentation(QWidget *presenter, std::function<QWidget *(const Item &)> content,
                               double width = ZorvaSheet::defaultWidth,
                               double height = ZorvaSheet::defaultHeight,
                               std::function<void()> onDismiss = {},
                               std::function<void()> cleared = {})
        : m_cleared(std::move(cleared))
        , m_presentation(new ZorvaSheetPresentation(
              presenter, [this, make = std::move(content)] { return make(*m_item); }, width, height,
              std::move(onDismiss))) {
        QObject::connect(m_presentation, &ZorvaSheetPresentation::presentedChanged, m_presentation,
                         [this](bool presented) {
                             if (!presented && !m_replacing && m_item) {
                                 m_item.reset();
                                 if (m_cleared) {
                                     m_cleared();
                                 }
                             }
                         });
    }
    ~ZorvaItemSheetPresentation() { delete m_presentation.data(); }
    ZorvaItemSheetPresentation(const ZorvaItemSheetPresentation &) = delete;
    ZorvaItemSheetPresentation &operator=(const ZorvaItemSheetPresentation &) = delete;

    void setItem(std::optional<Item> item) {
        if (m_presentation == nullptr) {
            m_item.reset();
            return;
        }
        if (item == m_item && m_presentation->isPresented() == item.has_value()) {
            return;
        }
        m_replacing = true;
        m_presentation->setPresented(false);
        m_replacing = false;
        m_item = std::move(item);
        if (m_item) {
            m_presentation->setPresented(true);
        }
    }
    [[nodiscard]] const std::optional<Item> &item() const { return m_item; }
    [[nodiscard]] ZorvaSheet *sheet() const {
        return m_presentation != nullptr ? m_presentation->sheet() : nullptr;
    }

private:
    std::optional<Item> m_item;
    bool m_replacing = false;
    std::function<void()> m_cleared;
    QPointer<ZorvaSheetPresentation> m_presentation;
};

} // namespace zorva::ui
