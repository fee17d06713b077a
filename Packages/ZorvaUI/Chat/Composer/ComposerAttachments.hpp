#pragma once

#include "ZorvaUI/Chat/Composer/ComposerBinding.hpp"
#include "ZorvaUI/Shared/ImageCodec.hpp"
#include "ZorvaUI/Shared/RefusedFiles.hpp"

#include <QFuture>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QImage;
class QMimeData;

namespace zorva::ui {

class RunnerScope;

// How the composer gathers the next message's attachments: files, photos, a camera capture or
// the clipboard, each turned into a draft by the attachment importer on a worker so the GUI
// thread never reads or decodes. Items of one import go one after another; the limit of six is
// checked before each item is loaded and again when it is appended, so imports that overlap
// never pass it. What one pick, paste or drop refused goes to `onError` once, when it ends:
// a single refusal in the importer's words, several with every file named.
class ComposerAttachments final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t limit = 6;
    static constexpr std::size_t photosPerPick = 4;
    static constexpr double pastedImageQuality = 0.9;
    // Longer clipboard text is refused rather than pasted into the field.
    static constexpr std::size_t maxPastedTextBytes = 1'048'576;

    static constexpr const char *limitMessage = "A message can carry up to 6 attachments.";
    static constexpr const char *photosPerPickMessage = "Up to 4 photos can be added at once.";
    static constexpr const char *photoUnloadableMessage = "That photo could not be loaded.";
    static constexpr const char *nothingToPasteMessage = "There is nothing to paste.";
    static constexpr const char *textTooLongMessage =
        "The text on the clipboard is too long to paste. Attach it as a file instead.";

    // The importer decodes images with `images`.
    ComposerAttachments(DraftsBinding drafts, Binding<std::string> text,
                        std::function<void(const std::string &)> onError, RunnerScope &jobs,
                        ImageCodec images, QObject *parent = nullptr);
    ~ComposerAttachments() override;

    // Each future finishes on the GUI thread once its whole import has ended.
    QFuture<void> importFiles(std::vector<std::filesystem::path> files);
    // Keeps the first four of the pick; each is read as bytes and imported as "photo".
    QFuture<void> importPhotos(std::vector<std::filesystem::path> photos);
    QFuture<void> importCapture(std::vector<std::uint8_t> image);
    // The clipboard's local files, else its image (as JPEG), else its plain text appended to
    // the message.
    QFuture<void> paste();
    QFuture<void> paste(const QMimeData &clipboard);
    // The same, for a dialog's choice that nobody awaits.
    void addFiles(std::vector<std::filesystem::path> files) { (void)importFiles(std::move(files)); }
    void addPhotos(std::vector<std::filesystem::path> photos) {
        (void)importPhotos(std::move(photos));
    }
    // Removes exactly the draft at `index`.
    void remove(std::size_t index);

private:
    struct Item;
    struct Run;

    // Six drafts are there already.
    [[nodiscard]] bool full() const;
    [[nodiscard]] static std::string messageOf(const std::exception_ptr &failure);
    QFuture<void> start(std::vector<Item> items, RefusedFiles refused = {});
    void step(const std::shared_ptr<Run> &run);
    // The limit leaves out the items from `from` on.
    void leaveOut(const std::shared_ptr<Run> &run, std::size_t from);
    // Reports what the run refused, then ends it.
    void finish(const std::shared_ptr<Run> &run);
    void appendText(const QString &text);

    DraftsBinding m_drafts;
    Binding<std::string> m_text;
    std::function<void(const std::string &)> m_onError;
    // The imports run here; what they report comes back through watchers of this object.
    RunnerScope &m_jobs;
    const ImageCodec m_images;
};

} // namespace zorva::ui
