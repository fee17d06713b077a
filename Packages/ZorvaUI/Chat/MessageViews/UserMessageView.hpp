#pragma once

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/MessageViews/AttachmentStrip.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageActions.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"

#include <optional>
#include <vector>

namespace zorva::design {
class SymbolButton;
} // namespace zorva::design

namespace zorva::ui {

class BranchSwitcher;
class MessageText;

// One message the user sent, on the trailing side with 44 points kept free on the leading
// side: its attachments, the text as written in a tinted bubble (never Markdown), and the
// version switcher when it has several versions. Every action goes out through `actions`.
// While the pointer is over the row or the row has keyboard focus, an "Edit and resend" button
// shows in the free space beside the bubble (or the attachments), so the action is seen, not
// only found in the menu.
//
// For the transcript: build one per user row with the controller's values (its attachments for
// the message's id or none, its branch position or none) and the transcript font size; the
// colours follow the enclosing appearance. It keeps no state, so any change to those values is
// a new view (or setMessage). Its height for a width is exact and cached per width; place it
// with heightForWidth(width).
class UserMessageView final : public MessageRow {
    Q_OBJECT

public:
    struct Input {
        persistence::MessageRecord message{};
        std::vector<persistence::AttachmentRecord> attachments{};
        std::optional<persistence::BranchPosition> branch{};
        friend bool operator==(const Input &, const Input &) = default;
    };

    static constexpr int leadingFree = 44;
    static constexpr int spacing = design::pixels(design::ZorvaSpace::s6);

    UserMessageView(Input input, MessageActions actions, AttachmentImages images, double fontSize,
                    QWidget *parent = nullptr);
    ~UserMessageView() override;

    // Shows other values in place (the same as building a new view); equal values change
    // nothing.
    void setMessage(Input input);
    [[nodiscard]] const Input &input() const { return m_input; }
    [[nodiscard]] double fontSize() const { return m_fontSize; }

    // The parts under their conditions; null when absent.
    [[nodiscard]] AttachmentStrip *attachmentStrip() const { return m_strip; }
    [[nodiscard]] QWidget *bubble() const { return m_bubble; }
    [[nodiscard]] MessageText *bubbleText() const { return m_text; }
    [[nodiscard]] BranchSwitcher *branchSwitcher() const { return m_switcher; }
    // The "Edit and resend" button beside the bubble; hidden until the row is hovered or has
    // focus.
    [[nodiscard]] design::SymbolButton *editButton() const { return m_edit; }

    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] std::vector<NamedAction> namedActions() const override;
    [[nodiscard]] std::vector<MenuItem> menuItems() const override;

protected:
    [[nodiscard]] int layoutParts(int width, bool place) const override;
    bool event(QEvent *event) override;

private:
    void build();
    void edit() const;
    // Shows the edit button while the row is hovered or focus is in it.
    void refreshEdit();

    Input m_input;
    MessageActions m_actions;
    AttachmentImages m_images;
    double m_fontSize;
    AttachmentStrip *m_strip = nullptr;
    QWidget *m_bubble = nullptr;
    MessageText *m_text = nullptr;
    BranchSwitcher *m_switcher = nullptr;
    design::SymbolButton *m_edit = nullptr;
    bool m_hovered = false;
    QMetaObject::Connection m_focusWatch;
};

} // namespace zorva::ui
