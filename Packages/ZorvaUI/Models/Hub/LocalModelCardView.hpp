#pragma once

#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"

#include <QAbstractButton>

#include <functional>

namespace zorva::ui {

class CompatibilityLabel;
class LocalModels;

// The card of one on-device catalogue entry. Its header (logo, name, facts line and
// compatibility label) is one button that opens the model's detail.
class LocalModelCardView final : public design::ZorvaCard {
    Q_OBJECT

public:
    LocalModelCardView(const LocalModels &local, local::ModelRegistry::Entry entry,
                       std::function<void()> openDetail, QWidget *parent = nullptr);

    // The parameter count (when known), quantisation, size and licence, joined by " · ".
    [[nodiscard]] static QString factsLine(const local::LocalModelCard &card);

    [[nodiscard]] const local::ModelRegistry::Entry &entry() const noexcept { return m_entry; }
    [[nodiscard]] QAbstractButton *header() const { return m_header; }
    [[nodiscard]] CompatibilityLabel *compatibility() const { return m_compatibility; }

private:
    local::ModelRegistry::Entry m_entry;
    QAbstractButton *m_header;
    CompatibilityLabel *m_compatibility;
};

// A button made of the widgets laid inside it: a click anywhere on it runs it. Paints nothing
// itself but the keyboard focus.
class ContentButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ContentButton(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorva::ui
