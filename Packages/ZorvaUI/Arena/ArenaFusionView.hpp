#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaUI/Arena/ArenaSessionContent.hpp"

#include <QScrollArea>

#include <optional>

class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ArenaController;
class MarkdownView;
class ZorvaSheetPresentation;

// The synthesis of a comparison's finished answers: the setup, the running synthesis and the
// stored one with who wrote it. Keeps only whether its picker is open and the last pick; every
// change is one call on the controller.
class ArenaFusionView final : public QScrollArea {
    Q_OBJECT

public:
    ArenaFusionView(AppModel &app, ArenaController &controller, double fontSize,
                    QWidget *parent = nullptr);
    ~ArenaFusionView() override;

    [[nodiscard]] bool showPicker() const noexcept { return m_showPicker; }
    void setShowPicker(bool shown);
    [[nodiscard]] const std::optional<core::ModelRef> &chosen() const noexcept { return m_chosen; }
    // The picker's pick: remembered, then handed to the controller.
    void pick(const core::ModelRef &model);
    [[nodiscard]] ArenaFusionContent content() const;
    [[nodiscard]] ZorvaSheetPresentation &picker() const noexcept { return *m_picker; }

private:
    void render();
    void renderLive();

    AppModel &m_app;
    ArenaController &m_controller;
    double m_fontSize;
    bool m_showPicker = false;
    std::optional<core::ModelRef> m_chosen;
    QVBoxLayout *m_stack;
    QWidget *m_error = nullptr;
    QWidget *m_block = nullptr;
    design::ZorvaText *m_disclosure;
    MarkdownView *m_live = nullptr;
    std::optional<ArenaFusionContent::Block> m_shownBlock;
    ZorvaSheetPresentation *m_picker;
};

} // namespace zorva::ui
