/*
 * Turns picked files, photos, camera bytes and clipboard contents into drafts appended to the
 * owner's list through a binding. Each import wraps its inputs as items and hands them to start(),
 * which puts them in one shared run; step() then loads one item at a time, so drafts land in the
 * order given. Loading happens in jobs, while the list and the text are touched only from this
 * object's own calls and the watcher's handler. Refusals gather in the run and are told together
 * just before its future finishes.
 */
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"
#include "ZorvaUI/Shared/RefusedFiles.hpp"
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>

#include <stdexcept>
#include <utility>
#include <variant>

namespace zorva::ui {

namespace fs = std::filesystem;
using persistence::AttachmentDraft;

namespace {

// A photo whose bytes could not be read.
struct PhotoUnloadable final : std::runtime_error {
    PhotoUnloadable()
        : std::runtime_error(ComposerAttachments::photoUnloadableMessage) {}
};

// A clipboard image that gave no JPEG; the paste goes on with the text, saying nothing.
struct NoImageData final : std::runtime_error {
    NoImageData()
        : std::runtime_error("no image data") {}
};

QMimeType imageType() {
    return QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg"));
}

// Runs inside a job and reports failure by throwing; the exception travels through the future and
// surfaces in step().
AttachmentDraft photoDraft(const fs::path &file, const ImageCodec &images) {
    auto read = AttachmentFile::read(file, AttachmentImporter::maxFileBytes, std::stop_token());
    if (const auto *refusal = std::get_if<AttachmentFile::Refusal>(&read)) {
        if (*refusal == AttachmentFile::Refusal::tooLarge) {
            throw AttachmentImporter::ImportError::tooLarge("photo");
        }
        // Every refusal other than the size one ends in the same message.
        throw PhotoUnloadable();
    }
    const auto &bytes = std::get<std::vector<std::uint8_t>>(read);
    // An empty file reads without a refusal, so it has to be turned away here before decoding.
    if (bytes.empty()) {
        throw PhotoUnloadable();
    }
    return AttachmentImporter::draft(bytes, "photo", imageType(), images);
}

// A picked file's name as a refusal names it.
std::string shownFileName(const fs::path &file) {
    return DraftStrip::shownName(core::text::repairedUTF8(file.filename().string())).toStdString();
}

} // namespace

// One input waiting its turn. `load` is called only when step() reaches the item, so the captured
// path or bytes wait in the closure until then.
struct ComposerAttachments::Item {
    std::function<QFuture<AttachmentDraft>(RunnerScope &)> load;
    // Runs instead of a message when the item gives no draft.
    std::function<void()> instead;
    // The file's name as a refusal shows it; empty for the clipboard and the camera.
    std::string name;
};

// State of one import, kept alive by the handler of the item being loaded. `next` is the item to
// start next, so while an item loads, that item is `next - 1`.
struct ComposerAttachments::Run {
    std::vector<Item> items;
    std::size_t next = 0;
    Completion<void> done;
    // Told in one message once the run ends.
    RefusedFiles refused;
};

ComposerAttachments::ComposerAttachments(DraftsBinding drafts, Binding<std::string> text,
                                         std::function<void(const std::string &)> onError,
                                         RunnerScope &jobs, ImageCodec images, QObject *parent)
    : QObject(parent)
    , m_drafts(std::move(drafts))
    , m_text(std::move(text))
    , m_onError(std::move(onError))
    , m_jobs(jobs)
    , m_images(std::move(images)) {}

ComposerAttachments::~ComposerAttachments() = default;

// Reads the binding afresh, so drafts added or removed elsewhere between two steps count.
bool ComposerAttachments::full() const {
    return m_drafts.get().size() >= limit;
}

std::string ComposerAttachments::messageOf(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::LocalizedError &error) {
        // An error without a description of its own borrows the photo message.
        return error.errorDescription().value_or(tr(photoUnloadableMessage).toStdString());
    } catch (const PhotoUnloadable &) {
        // Has to come before the std::exception branch, which would also match and give the
        // untranslated text.
        return tr(photoUnloadableMessage).toStdString();
    } catch (const std::exception &error) {
        return error.what();
    }
}

QFuture<void> ComposerAttachments::start(std::vector<Item> items, RefusedFiles refused) {
    auto run = std::make_shared<Run>();
    run->items = std::move(items);
    run->refused = std::move(refused);
    auto future = run->done.future();
    // With no items or a full list the run finishes inside this call, so the returned future may
    // already be done.
    step(run);
    return future;
}

// Names the items from `from` to the end as over the limit. Unnamed ones add no name, but the
// limit message is still recorded.
void ComposerAttachments::leaveOut(const std::shared_ptr<Run> &run, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t at = from; at < run->items.size(); ++at) {
        if (!run->items[at].name.empty()) {
            names.push_back(run->items[at].name);
        }
    }
    run->refused.addOverLimit(tr(limitMessage).toStdString(), names);
}

void ComposerAttachments::finish(const std::shared_ptr<Run> &run) {
    if (!run->refused.empty()) {
        // Told before the future finishes, so whoever waits on it finds the message already
        // delivered.
        m_onError(run->refused.text("attached"));
    }
    run->done.finish();
}

// Starts one item, and its handler calls back here for the next. With three files and one free
// place, the first lands, then the next call finds the list full with `next` at 1 and leaves out
// the second and third.
void ComposerAttachments::step(const std::shared_ptr<Run> &run) {
    if (run->next >= run->items.size()) {
        finish(run);
        return;
    }
    if (full()) {
        leaveOut(run, run->next);
        finish(run);
        return;
    }
    Item &item = run->items[run->next++];
    // A watcher rather than a continuation: it reports on the GUI thread exactly once, however
    // the worker's finish and the attachment race.
    auto *watcher = new QFutureWatcher<AttachmentDraft>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, run, watcher] {
        watcher->deleteLater();
        QFuture<AttachmentDraft> loaded = watcher->future();
        Item &current = run->items[run->next - 1];
        try {
            // Rethrows whatever the job threw, which is how a failed load reaches the catch below.
            AttachmentDraft draft = loaded.takeResult();
            // Another import may have filled the list while this one loaded.
            if (full()) {
                // The draft in hand is dropped too, so the count starts one earlier than in the
                // check before loading: with `next` at 2, items from index 1 on are named.
                leaveOut(run, run->next - 1);
                finish(run);
                return;
            }
            m_drafts.edit(
                [&](std::vector<AttachmentDraft> &drafts) { drafts.push_back(std::move(draft)); });
        } catch (...) {
            // Taken for any failure of the item, not only a missing JPEG.
            if (current.instead) {
                current.instead();
            } else {
                run->refused.add(messageOf(std::current_exception()), current.name);
            }
        }
        // Reached after success and failure alike, so one bad file does not stop those behind it.
        step(run);
    });
    // Set after the connection, so that a job which ends at once is still reported.
    watcher->setFuture(item.load(m_jobs));
}

QFuture<void> ComposerAttachments::importFiles(std::vector<fs::path> files) {
    std::vector<Item> items;
    for (fs::path &file : files) {
        // Taken before the path is moved into the closure below.
        std::string name = shownFileName(file);
        items.push_back({[file = std::move(file), images = m_images](RunnerScope &jobs) {
                             return AttachmentImporter::draftInBackground(jobs, file, images);
                         },
                         {},
                         std::move(name)});
    }
    return start(std::move(items));
}

QFuture<void> ComposerAttachments::importPhotos(std::vector<fs::path> photos) {
    RefusedFiles refused;
    // A cap on one pick, separate from the limit on the whole list that step() checks. The names
    // beyond it are collected before the resize drops them, and join the run's single message.
    if (photos.size() > photosPerPick) {
        std::vector<std::string> beyond;
        for (std::size_t at = photosPerPick; at < photos.size(); ++at) {
            beyond.push_back(shownFileName(photos[at]));
        }
        refused.addOverLimit(tr(photosPerPickMessage).toStdString(), beyond);
        photos.resize(photosPerPick);
    }
    std::vector<Item> items;
    for (fs::path &photo : photos) {
        std::string name = shownFileName(photo);
        items.push_back({[photo = std::move(photo), images = m_images](RunnerScope &jobs) {
                             return runAsFuture<AttachmentDraft>(
                                 jobs, [photo, images] { return photoDraft(photo, images); });
                         },
                         {},
                         std::move(name)});
    }
    return start(std::move(items), std::move(refused));
}

QFuture<void> ComposerAttachments::importCapture(std::vector<std::uint8_t> image) {
    std::vector<Item> items;
    items.push_back({[image = std::move(image), images = m_images](RunnerScope &jobs) {
                         return AttachmentImporter::draftInBackground(jobs, image, "photo",
                                                                      imageType(), images);
                     },
                     {},
                     {}});
    return start(std::move(items));
}

QFuture<void> ComposerAttachments::paste() {
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    if (clipboard == nullptr) {
        m_onError(tr(nothingToPasteMessage).toStdString());
        return Completion<void>::ready();
    }
    return paste(*clipboard);
}

// Local files win over an image, and an image over text. Text that comes with an image is used
// only if the image gives no draft.
QFuture<void> ComposerAttachments::paste(const QMimeData &clipboard) {
    if (auto files = ComposerField::localFiles(clipboard); !files.empty()) {
        return importFiles(std::move(files));
    }
    // Copied out now, because the clipboard may change before the image job ends.
    const QString text = clipboard.text();
    const QImage image =
        clipboard.hasImage() ? qvariant_cast<QImage>(clipboard.imageData()) : QImage();
    // Covers both a clipboard without an image and one whose data does not convert.
    if (image.isNull()) {
        appendText(text);
        return Completion<void>::ready();
    }
    std::vector<Item> items;
    items.push_back({[image, images = m_images](RunnerScope &jobs) {
                         return runAsFuture<AttachmentDraft>(jobs, [image, images] {
                             // Encoding is done in the job, not on the thread that pastes.
                             auto jpeg = zorvaJPEGData(image, pastedImageQuality);
                             if (!jpeg) {
                                 throw NoImageData();
                             }
                             return AttachmentImporter::draft(*jpeg, "pasted", imageType(), images);
                         });
                     },
                     [this, text] { appendText(text); },
                     {}});
    return start(std::move(items));
}

// Also the fallback for a failed image paste, where empty text leads to the nothing-to-paste
// message.
void ComposerAttachments::appendText(const QString &text) {
    if (text.isEmpty()) {
        m_onError(tr(nothingToPasteMessage).toStdString());
        return;
    }
    std::string pasted = text.toStdString();
    // Counts UTF-8 bytes rather than characters: 1000 letters "é" count as 2000. Only the pasted
    // part is measured, and a paste over the limit is refused whole, not cut.
    if (pasted.size() > maxPastedTextBytes) {
        m_onError(tr(textTooLongMessage).toStdString());
        return;
    }
    // Goes at the end of the owner's text, wherever the caret stands.
    m_text.set(m_text.get() + pasted);
}

void ComposerAttachments::remove(std::size_t index) {
    // An index past the end, such as one from before the list shrank, is ignored.
    if (index >= m_drafts.get().size()) {
        return;
    }
    m_drafts.edit([index](std::vector<AttachmentDraft> &drafts) {
        drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(index));
    });
}

} // namespace zorva::ui
