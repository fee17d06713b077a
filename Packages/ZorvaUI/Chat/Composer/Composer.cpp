/*
 * Builds the message composer and keeps its widgets in step with state held elsewhere. Text,
 * drafts, model and the generating flag are read through m_members, and edits go back through the
 * same bindings; the show methods copy current values into the widgets. m_generating is a snapshot
 * taken in refresh, so refresh has to be called when generation starts or stops. Files and images
 * from the menu, dialogs, field, drops and camera go to m_attachments. m_shownText and m_applying
 * keep the field and the text binding from answering each other in a loop.
 */
#include "ZorvaUI/Chat/Composer/Composer.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/Attachments/CameraCapture.hpp"
#include "ZorvaUI/Chat/Composer/ChipButton.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"
#include "ZorvaUI/Chat/Composer/InputRow.hpp"
#include "ZorvaUI/Chat/Dictation/Dictation.hpp"
#include "ZorvaUI/Chat/Dictation/DictationBar.hpp"
#include "ZorvaUI/Shared/ZorvaSendOnReturn.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zorva::ui {

namespace fs = std::filesystem;
using design::ZorvaColor;

namespace {

constexpr double sendSymbolPoints = 15;
constexpr double sendDiscSide = 34;
constexpr double attachSymbolPoints = 17;

// Tests single bytes for ASCII white space. The bytes of a multi-byte UTF-8 character do not
// match, so text that contains one goes on to the Unicode test.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Any scalar that is not white space or a line break (U+0085, U+00A0, U+2028, U+2029 and the
// other Unicode spaces included).
bool hasContent(const std::string &text) {
    // Also true for empty text, which therefore has no content.
    if (std::all_of(text.begin(), text.end(), isSpace)) {
        return false;
    }
    const QString wide = QString::fromStdString(text);
    // A no-break space passes the byte test above but is a space here, so it does not count as
    // content. An emoji arrives as two surrogates, neither of them a space, and counts.
    return std::any_of(wide.begin(), wide.end(), [](QChar c) { return !c.isSpace(); });
}

std::vector<fs::path> paths(const QStringList &files) {
    std::vector<fs::path> chosen;
    for (const QString &file : files) {
        // Converts to the encoding Qt uses for file names on this system, not simply to UTF-8.
        chosen.emplace_back(QFile::encodeName(file).toStdString());
    }
    return chosen;
}

// The file kinds the Files dialog offers, in order; the last admits any file and is chosen at
// first, so the importer decides what it takes.
QStringList fileFilters() {
    return {
        QObject::tr("PDF documents (*.pdf)"),
        QObject::tr("Plain text (*.txt)"),
        QObject::tr("Text (*.txt *.text *.md *.markdown *.rst *.log *.tex)"),
        QObject::tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic *.heif *.tif *.tiff)"),
        QObject::tr("JSON (*.json)"),
        QObject::tr("Comma-separated text (*.csv)"),
        QObject::tr("Source code (*.c *.cc *.cpp *.h *.hpp *.py *.js *.ts *.swift *.rs *.go "
                    "*.java *.kt *.rb *.sh *.sql *.css *.html *.yaml *.yml *.toml)"),
        QObject::tr("XML (*.xml)"),
        QObject::tr("All files (*)"),
    };
}

} // namespace

// Members are initialised in the order the class declares them. m_attachments reads m_members, the
// dictation bar takes *m_dictation and the input widgets take m_row as parent, so those three have
// to be declared before their users.
Composer::Composer(ComposerMembers members, RunnerScope &jobs, ImageCodec images, QWidget *parent)
    : QWidget(parent)
    , m_members(std::move(members))
    , m_attachments(std::make_unique<ComposerAttachments>(
          m_members.drafts, m_members.text, m_members.onError, jobs, std::move(images)))
    , m_dictation(new Dictation(this))
    , m_strip(new DraftStrip(
          jobs, [this](std::size_t index) { m_attachments->remove(index); }, this))
    , m_dictationBar(new DictationBar(*m_dictation, this))
    , m_row(new InputRow(this))
    , m_attach(new design::SymbolButton(QStringLiteral("plus"), tr("Add attachment"),
                                        attachSymbolPoints, ZorvaColor::textSecondary, m_row))
    , m_menu(new QMenu(this))
    , m_field(new ComposerField(m_row))
    , m_send(new design::SymbolButton(QStringLiteral("arrow.up"), tr("Send"), sendSymbolPoints,
                                      ZorvaColor::onAccent, m_row))
    , m_modelChip(new ChipButton({}, this))
    , m_thinking(new ChipButton({}, this))
    , m_onDevice(new design::ZorvaBadge(tr("On device"), QStringLiteral("lock.fill"),
                                        design::ZorvaBadge::Tone::success, this))
    , m_meter(new ContextMeter(0, this)) {
    setObjectName(QStringLiteral("composer"));
    setAcceptDrops(true);

    m_attach->setObjectName(QStringLiteral("composer-attach"));
    buildMenu();
    // Opens the menu at the lower left corner of the button.
    connect(m_attach, &design::SymbolButton::clicked, this,
            [this] { m_menu->popup(m_attach->mapToGlobal(QPoint(0, m_attach->height()))); });

    m_send->setDisc(sendDiscSide, ZorvaColor::strokeStrong);
    connect(m_send, &design::SymbolButton::clicked, this, &Composer::sendPressed);

    zorvaSendOnReturn(m_field, [this] { returnPressed(); });
    // This signal also fires when showText sets the text; textEdited tells the two apart by
    // m_applying.
    connect(m_field, &QPlainTextEdit::textChanged, this, &Composer::textEdited);
    connect(m_field, &ComposerField::focusChanged, m_row, &InputRow::setFocused);
    connect(m_field, &ComposerField::filesDropped, this,
            [this](const std::vector<fs::path> &files) { importDropped(files); });
    // The platform's paste shortcut attaches an image as the attach menu's Paste does.
    connect(m_field, &ComposerField::imagePasted, this, [this](const QMimeData &data) {
        if (!m_generating) {
            (void)m_attachments->paste(data);
        }
    });

    m_modelChip->setObjectName(QStringLiteral("composer-model"));
    design::ZorvaAccessible::setHint(m_modelChip, tr("Opens the model picker"));
    m_modelChip->setAccessibleDescription(tr("Opens the model picker"));
    // The callback is optional; without it a press on the chip does nothing.
    connect(m_modelChip, &ChipButton::clicked, this, [this] {
        if (m_members.onPickModel) {
            m_members.onPickModel();
        }
    });

    m_thinking->setObjectName(QStringLiteral("composer-thinking"));
    m_thinking->setLabel(tr("Think"));
    m_thinking->setCheckable(true);
    m_thinking->setAccessibleName(tr("Thinking mode"));
    const QString thinkingHint =
        tr("When on, the model reasons before answering, which takes longer");
    design::ZorvaAccessible::setHint(m_thinking, thinkingHint);
    m_thinking->setAccessibleDescription(thinkingHint);
    // The binding decides the state: a press asks for the opposite and the refresh shows it.
    connect(m_thinking, &ChipButton::clicked, this, &Composer::thinkingPressed);

    m_onDevice->setObjectName(QStringLiteral("composer-on-device"));

    connect(m_dictation, &Dictation::transcriptChanged, this, &Composer::transcriptChanged);
    // The bar is visible exactly while recording; it starts hidden below, as this signal comes
    // only on a change.
    connect(m_dictation, &Dictation::isRecordingChanged, this,
            [this] { m_dictationBar->setVisible(m_dictation->isRecording()); });
    connect(m_dictationBar, &DictationBar::donePressed, this, &Composer::consultDictation);
    m_dictationBar->setVisible(false);
    m_strip->setVisible(false);

    auto *input = new QHBoxLayout(m_row);
    input->setContentsMargins(
        design::margins(design::ZorvaSpace::xxs, 0, design::ZorvaSpace::xs, 0));
    input->setSpacing(design::pixels(design::ZorvaSpace::xs));
    // Bottom alignment keeps both buttons beside the last line when the field grows taller.
    input->addWidget(m_attach, 0, Qt::AlignBottom);
    input->addWidget(m_field, 1, Qt::AlignBottom);
    input->addWidget(m_send, 0, Qt::AlignBottom);

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(design::pixels(design::ZorvaSpace::sm));
    controls->addWidget(m_modelChip, 0, Qt::AlignVCenter);
    controls->addWidget(m_thinking, 0, Qt::AlignVCenter);
    controls->addWidget(m_onDevice, 0, Qt::AlignVCenter);
    // Pushes the context meter to the far end of the row.
    controls->addStretch(1);
    controls->addWidget(m_meter, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::md, design::ZorvaSpace::sm,
                                               design::ZorvaSpace::md, design::ZorvaSpace::s6));
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    layout->addWidget(m_strip);
    layout->addWidget(m_dictationBar);
    layout->addWidget(m_row);
    layout->addLayout(controls);

    // Comes last because it touches the widgets built above. It calls modelRef and modelName
    // without a check, so both have to be set in the members given to the constructor.
    refresh();
}

Composer::~Composer() {
    consultDictation();
}

// The icons are drawn once, for the device pixel ratio the composer has while it is being built.
void Composer::buildMenu() {
    m_menu->setObjectName(QStringLiteral("composer-attach-menu"));
    QAction *photos =
        m_menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("photo.on.rectangle"), 16,
                                                     ZorvaColor::textPrimary, devicePixelRatioF()),
                          tr("Photo library"));
    photos->setObjectName(QStringLiteral("composer-attach-photos"));
    connect(photos, &QAction::triggered, this, [this] { setShowPhotos(true); });
    QAction *files =
        m_menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("folder"), 16,
                                                     ZorvaColor::textPrimary, devicePixelRatioF()),
                          tr("Files"));
    files->setObjectName(QStringLiteral("composer-attach-files"));
    connect(files, &QAction::triggered, this, [this] { setShowFiles(true); });
    QAction *paste =
        m_menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("doc.on.clipboard"), 16,
                                                     ZorvaColor::textPrimary, devicePixelRatioF()),
                          tr("Paste"));
    paste->setObjectName(QStringLiteral("composer-attach-paste"));
    // Has no check of its own for generating: showSendButton disables the attach button and closes
    // this menu during generation.
    connect(paste, &QAction::triggered, this, [this] { (void)m_attachments->paste(); });
}

// A draft alone is enough, so an image can be sent with blank text.
bool Composer::canSend() const {
    return hasContent(m_members.text.get()) || !m_members.drafts.get().empty();
}

bool Composer::focused() const {
    return m_field->hasFocus();
}

void Composer::refresh() {
    // Updated first, since showSendButton reads it. Without the callback the composer counts as
    // not generating.
    m_generating = m_members.isGenerating ? m_members.isGenerating() : false;
    showText();
    showDrafts();
    showSendButton();
    showControls();
}

// For changes to text or drafts alone: m_generating, the model chip, the thinking toggle and the
// meter keep their last state.
void Composer::refreshEdits() {
    showText();
    showDrafts();
    showSendButton();
}

// Brings the field up to the text binding. m_shownText is the last text passed in either
// direction, so an unchanged binding costs one comparison.
void Composer::showText() {
    std::string text = m_members.text.get();
    if (text == m_shownText) {
        return;
    }
    m_shownText = std::move(text);
    const QString shown = QString::fromStdString(m_shownText);
    // Setting the text would reset the cursor and the undo history, so a field that already reads
    // the same is left alone.
    if (shown == m_field->toPlainText()) {
        return;
    }
    // setPlainText emits textChanged before it returns; the flag makes textEdited ignore it, so
    // the text is not written back to the binding.
    m_applying = true;
    m_field->setPlainText(shown);
    // setPlainText leaves the cursor at the start, where further typing would go in front of the
    // new text.
    m_field->moveCursor(QTextCursor::End);
    m_applying = false;
}

void Composer::textEdited() {
    if (m_applying) {
        return;
    }
    // Stored before the binding is set, so a refresh caused by that set finds nothing new and
    // leaves the field and its cursor alone.
    m_shownText = m_field->toPlainText().toStdString();
    m_members.text.set(m_shownText);
    showSendButton();
}

void Composer::showDrafts() {
    const auto &drafts = m_members.drafts.get();
    m_strip->showDrafts(drafts);
    // An empty strip is hidden so that it takes no height or spacing in the column.
    m_strip->setVisible(!drafts.empty());
}

// One button serves as send and stop, so symbol, disc, names and enabled state change together.
// The object name changes too: code that looks the button up has to know which state it is in.
void Composer::showSendButton() {
    if (m_generating) {
        m_send->setSymbol(QStringLiteral("stop.fill"));
        m_send->setDisc(sendDiscSide, ZorvaColor::dangerFill);
        m_send->setAccessibleName(tr("Stop generating"));
        m_send->setObjectName(QStringLiteral("composer-stop"));
        // Stopping has to work with an empty field, so canSend plays no part here.
        m_send->setEnabled(true);
    } else {
        const bool sendable = canSend();
        m_send->setSymbol(QStringLiteral("arrow.up"));
        m_send->setDisc(sendDiscSide, sendable ? ZorvaColor::accentFill : ZorvaColor::strokeStrong);
        m_send->setAccessibleName(tr("Send"));
        m_send->setObjectName(QStringLiteral("composer-send"));
        m_send->setEnabled(sendable);
    }
    m_send->setToolTip(m_send->accessibleName());
    m_attach->setEnabled(!m_generating);
    if (m_generating) {
        // A menu opened before generation began would otherwise stay usable, with Paste still able
        // to add an attachment.
        m_menu->close();
    }
}

void Composer::showControls() {
    const core::ModelRef ref = m_members.modelRef();
    const std::optional<core::ModelInfo> model = m_members.model ? m_members.model() : std::nullopt;
    const QString name = QString::fromStdString(m_members.modelName());
    ChipButton::Look chip;
    chip.logo = ref;
    chip.logoVendor = model ? model->vendor : std::nullopt;
    chip.trailingSymbol = QStringLiteral("chevron.up.chevron.down");
    // setLook always lays out and repaints, so it is called only when the logo or the vendor
    // differs. The chip starts without a logo and this look always has one, so the first refresh
    // sets it, chevron included.
    if (chip.logo != m_modelChip->look().logo ||
        chip.logoVendor != m_modelChip->look().logoVendor) {
        m_modelChip->setLook(std::move(chip));
    }
    m_modelChip->setLabel(name);
    m_modelChip->setAccessibleName(tr("Model: %1").arg(name));

    // Thinking is unavailable when the callback is missing or returns nothing; both hide the
    // toggle.
    const std::optional<Binding<bool>> thinking =
        m_members.thinking ? m_members.thinking() : std::nullopt;
    m_thinking->setVisible(thinking.has_value());
    // The badge takes the toggle's place: a local model that offers thinking shows the toggle and
    // not the badge.
    m_onDevice->setVisible(!thinking && core::isLocal(ref.provider));
    if (thinking) {
        const bool on = thinking->get();
        ChipButton::Look look;
        look.leadingSymbol = QStringLiteral("brain");
        look.spacing = 4;
        look.fill = on ? ZorvaColor::accentFill : ZorvaColor::surfaceRaised;
        look.foreground = on ? ZorvaColor::onAccent : ZorvaColor::textSecondary;
        // The spacing is not compared. That is enough because it is constant and the first look
        // with a symbol differs from the initial one, which has none.
        if (look.fill != m_thinking->look().fill ||
            look.foreground != m_thinking->look().foreground ||
            look.leadingSymbol != m_thinking->look().leadingSymbol) {
            m_thinking->setLook(std::move(look));
        }
        // setChecked does not emit clicked, so showing the state does not call thinkingPressed.
        m_thinking->setChecked(on);
        design::ZorvaAccessible::setValue(m_thinking, on ? tr("On") : tr("Off"));
    }
    m_meter->setFraction(m_members.contextFraction ? m_members.contextFraction() : 0.0);
}

// A checkable button has already flipped itself when clicked arrives. The new value is taken from
// the binding, not from the button, and showControls then sets the button to what the binding
// holds, so a change that was not accepted is undone on screen.
void Composer::thinkingPressed() {
    const std::optional<Binding<bool>> thinking =
        m_members.thinking ? m_members.thinking() : std::nullopt;
    if (thinking) {
        thinking->set(!thinking->get());
    }
    showControls();
}

// Return sends but does not stop: during generation it leaves the running answer alone, unlike the
// button.
void Composer::returnPressed() {
    consultDictation();
    if (canSend() && !m_generating) {
        m_members.onSend();
    }
}

void Composer::sendPressed() {
    // Stopping comes first and returns, so text typed during generation is not sent by the same
    // press.
    if (m_generating) {
        m_members.onStop();
        return;
    }
    consultDictation();
    if (canSend()) {
        m_members.onSend();
    }
}

// Replaces the whole text with prefix and transcript instead of appending: prefix "Hi " with
// transcript "there" gives "Hi there", and a longer transcript later replaces "there". When
// recording is over and the transcript is empty, the text stays as it is.
void Composer::transcriptChanged() {
    if (m_dictation->isRecording() || !m_dictation->transcript().empty()) {
        m_members.text.set(m_dictation->prefix() + m_dictation->transcript());
        // m_shownText still holds the earlier text here, so showText sees the difference and
        // updates the field.
        showText();
        showSendButton();
    }
}

void Composer::consultDictation() {
    // A recogniser would end its recording here; with none, the state stays as it is.
    (void)m_dictation->isRecording();
}

// Opens, closes or ignores: hiding rejects an open dialog, and a request to show is ignored while
// one is open or an answer is being generated. The new dialog is returned before it is opened, so
// the caller can set its filters first; null means there is nothing to set up.
QFileDialog *Composer::openDialog(QPointer<QFileDialog> &slot, bool show, const QString &title,
                                  const QString &name,
                                  void (ComposerAttachments::*import)(std::vector<fs::path>)) {
    if (!show) {
        if (slot) {
            slot->reject();
        }
        return nullptr;
    }
    if (slot || m_generating) {
        return nullptr;
    }
    auto *dialog = new QFileDialog(this, title);
    dialog->setObjectName(name);
    // Qt's own dialog, the same on every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog deletes itself when closed, which sets the QPointer in slot to null and lets the
    // next request open a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The signal comes when a choice is confirmed, not on cancel. The member pointer decides
    // whether the files are added as files or as photos.
    connect(dialog, &QFileDialog::filesSelected, this, [this, import](const QStringList &files) {
        (m_attachments.get()->*import)(paths(files));
    });
    slot = dialog;
    return dialog;
}

void Composer::setShowFiles(bool show) {
    QFileDialog *dialog =
        openDialog(m_fileDialog, show, tr("Attach files"), QStringLiteral("composer-files"),
                   &ComposerAttachments::addFiles);
    if (dialog == nullptr) {
        return;
    }
    const QStringList filters = fileFilters();
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.back());
    dialog->open();
}

void Composer::setShowPhotos(bool show) {
    QFileDialog *dialog =
        openDialog(m_photoDialog, show, tr("Photo library"), QStringLiteral("composer-photos"),
                   &ComposerAttachments::addPhotos);
    if (dialog == nullptr) {
        return;
    }
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // Lets Qt look up the file patterns of these types; the loop reads them back from the
    // resulting name filters, and setNameFilter then replaces those.
    dialog->setMimeTypeFilters({QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                QStringLiteral("image/heic"), QStringLiteral("image/tiff"),
                                QStringLiteral("image/bmp")});
    // One filter for every image kind.
    QStringList patterns;
    // Takes the part between the parentheses: "PNG image (*.png)" gives "*.png". A filter without
    // a pair of them is skipped.
    for (const QString &filter : dialog->nameFilters()) {
        const auto open = filter.indexOf(u'(');
        const auto close = filter.lastIndexOf(u')');
        if (open >= 0 && close > open) {
            patterns << filter.mid(open + 1, close - open - 1);
        }
    }
    // Patterns inside one filter are separated by spaces, so the joined list matches any of the
    // image kinds.
    dialog->setNameFilter(tr("Images (%1)").arg(patterns.join(u' ')));
    dialog->open();
}

void Composer::setShowCamera(bool show) {
    if (!show) {
        if (m_cameraSheet) {
            m_cameraSheet->reject();
        }
        return;
    }
    // A second request leaves the open camera sheet as it is.
    if (m_cameraSheet) {
        return;
    }
    auto *camera = new CameraCapture([this](std::vector<std::uint8_t> image) {
        (void)m_attachments->importCapture(std::move(image));
    });
    m_cameraSheet = zorvaSheet(this, camera);
}

// Takes files dropped on the field, which arrive by signal, and files dropped elsewhere on the
// composer, through dropEvent.
void Composer::importDropped(std::vector<fs::path> files) {
    if (m_generating || files.empty()) {
        return;
    }
    (void)m_attachments->importFiles(std::move(files));
}

// Qt delivers a drop only after the drag was accepted, so this has to admit the same kinds of data
// as dropEvent.
void Composer::dragEnterEvent(QDragEnterEvent *event) {
    const QMimeData *data = event->mimeData();
    if (!m_generating && data != nullptr &&
        (!ComposerField::localFiles(*data).empty() || data->hasImage())) {
        event->acceptProposedAction();
    }
}

void Composer::dropEvent(QDropEvent *event) {
    const QMimeData *data = event->mimeData();
    // Checked again because generation may have started while the drag was over the composer.
    if (data == nullptr || m_generating) {
        return;
    }
    // Files win when the data holds both files and an image, so a dragged picture file is imported
    // once, from its path.
    if (auto files = ComposerField::localFiles(*data); !files.empty()) {
        event->acceptProposedAction();
        importDropped(std::move(files));
    } else if (data->hasImage()) {
        event->acceptProposedAction();
        (void)m_attachments->paste(*data);
    }
}

} // namespace zorva::ui
