#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"

#include <QAbstractButton>

#include <optional>

class QHBoxLayout;

namespace zorva::ui {

class ModelLibrary;

// The row that shows the chosen model and asks its caller to open the model picker when
// pressed: the model's compact row when the library describes it, else its logo and
// identifier, else a plus sign and the placeholder; always an up-down chevron last. It never
// changes the choice itself: the caller sets `ref` anew.
class ModelChoiceRow final : public QAbstractButton {
    Q_OBJECT

public:
    // `library` must outlive the row.
    ModelChoiceRow(const ModelLibrary &library, std::optional<core::ModelRef> ref,
                   const QString &placeholder, QWidget *parent = nullptr);

    void setRef(std::optional<core::ModelRef> ref);
    [[nodiscard]] const std::optional<core::ModelRef> &ref() const noexcept { return m_ref; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void rebuild();

    const ModelLibrary &m_library;
    std::optional<core::ModelRef> m_ref;
    QString m_placeholder;
    QHBoxLayout *m_row;
    QWidget *m_content = nullptr;
};

} // namespace zorva::ui
