#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/CodeHighlighting.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QAbstractButton>
#include <QFont>
#include <QTextDocument>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QMenu;

namespace zorva::ui {

// A borderless header button: a symbol and an optional title in a token colour resolved at
// paint time, responding over at least 44 by 44 points.
class CodeHeaderButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int hitSide = 44;

    CodeHeaderButton(QString symbol, double symbolPoints, design::DynamicColor color,
                     QWidget *parent = nullptr);

    // Symbol and colour change at once (no transition).
    void setLook(const QString &symbol, const QString &title, design::DynamicColor color);
    void setTitleFont(const QFont &font);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    [[nodiscard]] const design::DynamicColor &color() const { return m_color; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_symbolPoints;
    design::DynamicColor m_color;
    QFont m_titleFont;
};

// The coloured code of a block, unwrapped by default.
class CodeText : public SelectableText {
    Q_OBJECT

public:
    CodeText(std::shared_ptr<const ColouredCode> code, double size, design::ColorScheme scheme,
             QWidget *parent = nullptr);

    // Shows `code` (whose runs spell `text`), keeping the lines before the first character
    // whose text or colour changed.
    void setCode(std::string_view text, std::shared_ptr<const ColouredCode> code);

protected:
    void rebuild() override { build(); }
    [[nodiscard]] const QTextDocument *unwrappedDocument() const override { return &m_unwrapped; }

private:
    void build();

    std::shared_ptr<const ColouredCode> m_code;
    QTextDocument m_unwrapped;
};

// One fenced code block: a header with the language, the optional code-actions menu, the wrap
// toggle and the copy button, then the coloured code. Wrap and copied live with this widget.
class CodeBlockView : public QWidget {
    Q_OBJECT

public:
    static constexpr int copiedMilliseconds = 1600;

    CodeBlockView(std::optional<std::string> language, std::string code,
                  const MarkdownEnvironment &environment,
                  design::ColorScheme scheme = design::ColorScheme::light,
                  QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<std::string> &language() const { return m_language; }
    [[nodiscard]] const std::string &code() const { return m_code; }
    [[nodiscard]] bool wrap() const { return m_wrap; }
    [[nodiscard]] bool copied() const { return m_copied; }
    void setWrap(bool wrap);
    // Shows other code in the same language, in place: wrap and copied stay.
    void setCode(std::string code);
    // Puts the code on the clipboard and shows the copied look for a while.
    void copy();

    [[nodiscard]] CodeText *codeText() const { return m_text; }
    // Absent without a code-action handler.
    [[nodiscard]] QMenu *actionsMenu() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setCopied(bool copied);

    std::optional<std::string> m_language;
    std::string m_code;
    double m_size;
    CodeActionHandler m_codeActions;
    bool m_wrap = false;
    bool m_copied = false;
    int m_headerHeight = CodeHeaderButton::hitSide;
    CodeHeaderButton *m_wrapButton = nullptr;
    CodeHeaderButton *m_copyButton = nullptr;
    CodeHeaderButton *m_actionsButton = nullptr;
    // The scheme the menu's icons are drawn in.
    design::ColorScheme m_scheme = design::ColorScheme::light;
    mutable QMenu *m_menu = nullptr;
    CodeText *m_text = nullptr;
};

} // namespace zorva::ui
