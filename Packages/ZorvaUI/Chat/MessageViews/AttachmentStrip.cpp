/*
 * Shows a message's attachments as a wrapping row of tiles. The strip's constructor makes one
 * child per attachment: a thumbnail when the attachment is an image and the lookup in `images`
 * returns a file path, otherwise a chip with symbol, name and size. A thumbnail holds a hidden
 * LocalImage that decodes the file and is painted by the tile itself, so the picture can be
 * clipped to rounded corners. The items are fixed at construction, and the strip's height for a
 * width comes from its flow layout.
 */
#include "ZorvaUI/Chat/MessageViews/AttachmentStrip.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/LocalImage.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

// Looks the text up under the class's translation context, which the widgets in this unnamed
// namespace share.
QString stripText(const char *text) {
    return QCoreApplication::translate("zorva::ui::AttachmentStrip", text);
}

// A 96-point thumbnail clipped to its rounded tile, outlined in the stroke colour.
class Thumbnail final : public QWidget {
public:
    Thumbnail(const std::filesystem::path &url, RunnerScope *jobs, const QString &name,
              QWidget *parent)
        : QWidget(parent) {
        setFixedSize(AttachmentStrip::thumbnailSide, AttachmentStrip::thumbnailSide);
        // The image is a child of the tile, so Qt deletes both together.
        m_image = new LocalImage(url, jobs, this);
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
        // The file name goes in after the translation, so the lookup key stays the constant "Image
        // %1".
        setAccessibleName(stripText("Image %1").arg(name));
        // Drawn here, clipped to the tile's shape.
        m_image->hide();
        // A hidden widget gets no paint events, so the image's own update() shows nothing; the
        // tile has to repaint itself once the decode ends.
        connect(m_image, &LocalImage::loaded, this, qOverload<>(&QWidget::update));
    }

    [[nodiscard]] LocalImage *image() const { return m_image; }
    [[nodiscard]] QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        const QRectF tile(rect());
        const QPainterPath shape = design::continuousRoundedRect(tile, design::ZorvaRadius::md);
        painter.setClipPath(shape);
        // LocalImage::paint intersects its clip with the one set here, so the rounded corners hold
        // for both the placeholder fill and the picture.
        m_image->paint(painter, tile);
        // The clip is dropped before the outline is drawn; otherwise it would also trim the
        // stroke, which runs along the same edge.
        painter.setClipping(false);
        design::paintContinuousRect(painter, tile, design::ZorvaRadius::md, Qt::NoBrush,
                                    design::ZorvaColor::stroke.resolve(scheme));
    }

private:
    LocalImage *m_image;
};

// Symbol, one-line name and size on a raised rounded chip, at most 220 points wide.
class FileChip final : public QWidget {
public:
    FileChip(const persistence::AttachmentRecord &attachment, QWidget *parent)
        : QWidget(parent) {
        const QString name = QString::fromStdString(attachment.filename);
        const QString size = formattedByteCount(attachment.byteSize);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(design::margins(design::ZorvaSpace::s10, design::ZorvaSpace::sm));
        row->setSpacing(design::pixels(design::ZorvaSpace::s6));
        auto *symbol = new design::SymbolImage(AttachmentStrip::chipSymbol(attachment.kind), 16,
                                               design::ZorvaColor::cyan, this);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        // The name and its size read as one label: one pixel apart.
        constexpr int nameToSizeSpacing = 1;
        texts->setSpacing(nameToSizeSpacing);
        m_name = new design::ZorvaText(name, design::ZorvaFont::captionEmphasis(),
                                       design::ZorvaColor::textPrimary, this);
        m_name->setMaxLines(1);
        auto *sizeText = new design::ZorvaText(size, design::ZorvaFont::micro(),
                                               design::ZorvaColor::textTertiary, this);
        sizeText->setMaxLines(1);
        texts->addWidget(m_name);
        texts->addWidget(sizeText);
        // Stretch 1 gives the text column the width the symbol leaves over.
        row->addLayout(texts, 1);
        setMaximumWidth(AttachmentStrip::chipMaxWidth);
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
        setAccessibleName(name + QStringLiteral(", ") + size);
    }

    [[nodiscard]] design::ZorvaText *nameText() const { return m_name; }
    // Caps the layout's wish at the chip limit, so a parent that goes by the hint sees the same
    // bound as the maximum width. An ideal width of 300 is reported as 220, one of 150 stays 150;
    // the height is passed on unchanged.
    [[nodiscard]] QSize sizeHint() const override {
        const QSize ideal = QWidget::sizeHint();
        return {std::min(ideal.width(), AttachmentStrip::chipMaxWidth), ideal.height()};
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        design::paintContinuousRect(painter, QRectF(rect()), design::ZorvaRadius::md,
                                    design::ZorvaColor::surfaceRaised.resolve(scheme));
    }

private:
    design::ZorvaText *m_name;
};

} // namespace

AttachmentStrip::AttachmentStrip(std::vector<persistence::AttachmentRecord> attachments,
                                 const AttachmentImages &images, QWidget *parent)
    : QWidget(parent)
    , m_attachments(std::move(attachments)) {
    auto *flow = new design::FlowLayout(6, this);
    flow->setContentsMargins(0, 0, 0, 0);
    // Reads the member, since the constructor parameter has been moved from by now.
    for (const auto &attachment : m_attachments) {
        std::optional<std::filesystem::path> url;
        // An empty imageURL is tested first because calling an empty std::function throws. With no
        // function, no path or another kind, `url` stays empty and the attachment becomes a chip.
        if (attachment.kind == persistence::AttachmentKind::image && images.imageURL) {
            url = images.imageURL(attachment);
        }
        // Both branches are cast to QWidget* because the conditional operator finds no common type
        // for pointers to two unrelated classes.
        QWidget *item =
            url ? static_cast<QWidget *>(new Thumbnail(
                      *url, images.jobs, QString::fromStdString(attachment.filename), this))
                : static_cast<QWidget *>(new FileChip(attachment, this));
        flow->addWidget(item);
        // Kept in step with m_attachments, so item i belongs to attachment i. These are plain
        // pointers; the strip owns the items as their parent.
        m_items.push_back(item);
    }
}

// Only a PDF has its own symbol. Any other kind, including an image that fell back to a chip, gets
// the plain text document.
QString AttachmentStrip::chipSymbol(persistence::AttachmentKind kind) {
    return kind == persistence::AttachmentKind::pdf ? QStringLiteral("doc.richtext")
                                                    : QStringLiteral("doc.text");
}

// The constructor installs the flow layout on this widget, so layout() is set here.
int AttachmentStrip::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

} // namespace zorva::ui
