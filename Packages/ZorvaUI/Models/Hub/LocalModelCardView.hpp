#pragma once

#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardContent.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/HeldFocus.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

namespace zorva::design {
class IconButton;
class OrbitActivity;
class ZorvaBadge;
class ZorvaButton;
class ZorvaProgressBar;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class CapabilityGlyphs;
class CompatibilityLabel;
class DownloadProgressView;
class TightLabel;

// The card of one on-device catalogue entry: the header that opens the model's detail, the
// favourite star, the state line, the experimental note, the download progress, the engine
// operation and the actions. Built once; follows the on-device state in place.
class LocalModelCardView final : public design::ZorvaCard {
    Q_OBJECT

public:
    LocalModelCardView(AppModel &app, local::ModelRegistry::Entry entry,
                       std::function<void()> openDetail, QWidget *parent = nullptr);

    [[nodiscard]] const local::ModelRegistry::Entry &entry() const noexcept { return m_entry; }
    // Follows a changed entry of the same catalogue card in place (a download that completed);
    // false, changing nothing, for another card.
    bool setEntry(const local::ModelRegistry::Entry &entry);
    // What the card shows now.
    [[nodiscard]] const LocalModelCardContent &shownContent() const noexcept { return m_content; }

    [[nodiscard]] QAbstractButton *header() const { return m_header; }
    [[nodiscard]] CompatibilityLabel *compatibility() const { return m_compatibility; }
    [[nodiscard]] design::IconButton *favouriteButton() const { return m_favourite; }
    [[nodiscard]] DownloadProgressView *progress() const { return m_progress; }
    // The button of an action, shown or not.
    [[nodiscard]] QAbstractButton *button(LocalModelCardAction action) const;
    // The removal confirmation while it is shown.
    [[nodiscard]] QMessageBox *confirmation() const { return m_confirmation; }
    [[nodiscard]] bool confirmRemove() const { return m_confirmation != nullptr; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void refresh();
    void apply(const LocalModelCardContent &content, bool animated);
    void act(LocalModelCardAction action);
    void askToRemove();
    // Shows a hidden row rising from the bottom; hides a shown one at once.
    void showRow(QWidget *row, bool visible, bool animated);

    AppModel &m_app;
    local::ModelRegistry::Entry m_entry;
    std::function<void()> m_openDetail;
    LocalModelCardContent m_content;
    // This model's download status as last shown.
    std::optional<local::DownloadStatus> m_status;
    bool m_built = false;

    QAbstractButton *m_header = nullptr;
    CompatibilityLabel *m_compatibility = nullptr;
    design::IconButton *m_favourite = nullptr;
    QWidget *m_stateLine = nullptr;
    TightLabel *m_presence = nullptr;
    TightLabel *m_update = nullptr;
    CapabilityGlyphs *m_capabilities = nullptr;
    design::ZorvaText *m_speed = nullptr;
    QWidget *m_note = nullptr;
    QWidget *m_badges = nullptr;
    design::ZorvaBadge *m_experimental = nullptr;
    design::ZorvaBadge *m_addedByYou = nullptr;
    design::ZorvaText *m_statusNote = nullptr;
    DownloadProgressView *m_progress = nullptr;
    QWidget *m_operation = nullptr;
    design::ZorvaProgressBar *m_loadBar = nullptr;
    design::ZorvaText *m_operationLabel = nullptr;
    QWidget *m_actions = nullptr;
    std::map<LocalModelCardAction, QAbstractButton *> m_buttons;
    design::ZorvaText *m_refusal = nullptr;
    QPointer<QMessageBox> m_confirmation;
    std::map<QWidget *, QPointer<design::MotionAnimation>> m_appearing;
    // The focus of a button of the row that goes away or off stays in its place.
    HeldFocus m_focus{*this};
};

} // namespace zorva::ui
