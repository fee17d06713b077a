#pragma once

#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::design {
class NoticeCard;
class SectionTitle;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class LabLoading;
class LabTextArea;
class MemoryLabController;
class MemoryRowCard;
template <class Item>
class ZorvaItemSheetPresentation;

// The saved memories chats may add to their instructions: the add card, then every memory,
// followed live while the page is shown. Row cards are kept by memory id and updated in place.
class MemoryLabView final : public LabPage {
    Q_OBJECT

public:
    explicit MemoryLabView(AppModel &app, QWidget *parent = nullptr);
    ~MemoryLabView() override;

    [[nodiscard]] MemoryLabController &controller() const noexcept { return *m_controller; }
    // The edit sheet's presentation.
    [[nodiscard]] ZorvaItemSheetPresentation<persistence::MemoryRecord> &editSheet() const {
        return *m_editSheet;
    }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *addCard();
    QWidget *editContent(const persistence::MemoryRecord &memory);
    void render();
    void renderRows();
    void askToDelete();

    MemoryLabController *m_controller;
    LabTextArea *m_field = nullptr;
    QAbstractButton *m_add = nullptr;
    QWidget *m_errorSlot;
    design::NoticeCard *m_error = nullptr;
    LabLoading *m_loading;
    design::ZorvaText *m_empty;
    QWidget *m_list;
    design::SectionTitle *m_saved = nullptr;
    QVBoxLayout *m_listLayout;
    QWidget *m_rowsBox;
    QVBoxLayout *m_rows;
    std::unordered_map<std::string, MemoryRowCard *> m_cards;
    std::vector<std::string> m_order;
    std::unique_ptr<ZorvaItemSheetPresentation<persistence::MemoryRecord>> m_editSheet;
};

} // namespace zorva::ui
