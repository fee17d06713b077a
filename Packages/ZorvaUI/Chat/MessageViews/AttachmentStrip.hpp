#pragma once

#include "ZorvaPersistence/Records/AttachmentRecord.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace zorva::ui {

class RunnerScope;

// Where the transcript's image attachments come from: the stored file of an attachment (none
// when the store cannot name one) and the jobs that decode thumbnails.
struct AttachmentImages {
    std::function<std::optional<std::filesystem::path>(const persistence::AttachmentRecord &)>
        imageURL{};
    // Null: no thumbnail is decoded.
    RunnerScope *jobs = nullptr;
};

// A message's attachments in stored order, wrapping into rows 6 points apart: 96-point image
// thumbnails, and file chips (symbol, name on one line, size) for everything else, an image
// without a file included. Offers no action.
class AttachmentStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int thumbnailSide = 96;
    static constexpr int chipMaxWidth = 220;

    AttachmentStrip(std::vector<persistence::AttachmentRecord> attachments,
                    const AttachmentImages &images, QWidget *parent = nullptr);

    [[nodiscard]] const std::vector<persistence::AttachmentRecord> &attachments() const {
        return m_attachments;
    }
    // One per attachment, in order: a LocalImage tile or a chip.
    [[nodiscard]] const std::vector<QWidget *> &items() const { return m_items; }

    // The chip's symbol for an attachment kind.
    [[nodiscard]] static QString chipSymbol(persistence::AttachmentKind kind);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

private:
    std::vector<persistence::AttachmentRecord> m_attachments;
    std::vector<QWidget *> m_items;
};

} // namespace zorva::ui
