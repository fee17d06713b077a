/*
 * Typesets one display formula while the widget is built and shows it in one of two forms: an
 * image inside an area that scrolls sideways, or the source in a plain-text label when the
 * renderer gives no result. The choice is never revisited: it leaves one of m_area and m_fallback
 * null, and isTypeset and the context menu read it back from m_area. Copying works from m_tex, so
 * it needs neither form.
 */
#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace zorva::ui {
namespace {

// The typeset image, centred in whatever width it is given, tinted with the text colour at
// paint time.
class FormulaImage : public QWidget {
public:
    FormulaImage(RenderedMath math, QWidget *parent)
        : QWidget(parent)
        , m_math(std::move(math)) {
        // Rounding up keeps a fractional edge from being cut off: a 120.3 by 40.2 formula asks for
        // 121 across and 41 plus both paddings down.
        const QSize size(static_cast<int>(std::ceil(m_math.size.width())),
                         static_cast<int>(std::ceil(m_math.size.height())) +
                             2 * MathBlockView::verticalPadding);
        setMinimumSize(size);
        // Spare width goes to the widget and becomes the margins that paintEvent centres in; spare
        // height is refused.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // Floor starts the image on a whole coordinate: 120.5 in a width of 300 leaves 179.5, half
        // is 89.75, so x is 89. The clamp below keeps the left edge visible if the widget is ever
        // narrower than the formula.
        const double x = std::floor((width() - m_math.size.width()) / 2);
        MathRenderer::paint(painter, m_math,
                            QPointF(std::max(0.0, x), MathBlockView::verticalPadding),
                            palette().color(QPalette::Text));
    }

private:
    RenderedMath m_math;
};

} // namespace

MathBlockView::MathBlockView(std::string tex, double fontSize, design::ColorScheme scheme,
                             QWidget *parent)
    : QWidget(parent)
    , m_tex(std::move(tex))
    , m_fontSize(fontSize) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(QStringLiteral("Formula: ") + toQString(m_tex));
    // The scale applies before the size is matched to text, so a base size of 14 is passed on as
    // 16.1.
    const auto math =
        MathRenderer::render(m_tex, MathRenderer::sizeMatchingText(fontSize * formulaScale), true);
    if (math) {
        m_area = new QScrollArea(this);
        m_area->setFrameShape(QFrame::NoFrame);
        // The image stretches to the viewport, which lets it centre; its minimum width stops it
        // shrinking, and from there on the area scrolls.
        m_area->setWidgetResizable(true);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area->viewport()->setAutoFillBackground(false);
        auto *image = new FormulaImage(*math, m_area);
        m_area->setWidget(image);
        // The scroll area gives its widget a filled background; the formula sits on the
        // transcript's own.
        image->setAutoFillBackground(false);
        // Already includes the padding above and below, so the area needs nothing added but the
        // scroll bar.
        const int height = image->minimumHeight();
        m_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_area->setFocusPolicy(Qt::NoFocus);
        m_area->setFixedHeight(height);
        layout->addWidget(m_area);
        // Room for the scroll bar when the formula is wider than the space.
        connect(m_area->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
                [this, height](int, int maximum) {
                    // The maximum is 0 while the formula fits; an image 121 wide in a viewport of
                    // 100 gives 21. The bar's height is added to the captured base height, not to
                    // the current one, so repeated signals don't add up.
                    const int bar =
                        maximum > 0 ? m_area->horizontalScrollBar()->sizeHint().height() : 0;
                    m_area->setFixedHeight(height + bar);
                });
    } else {
        m_fallback = new QLabel(this);
        // Without this, the label could take a source that contains tags for rich text.
        m_fallback->setTextFormat(Qt::PlainText);
        m_fallback->setText(toQString(m_tex));
        m_fallback->setWordWrap(true);
        m_fallback->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
        m_fallback->setFont(design::ZorvaFont::system(fontSize * fallbackScale, QFont::Normal,
                                                      design::ZorvaFont::Design::monospaced));
        QPalette palette = m_fallback->palette();
        palette.setColor(QPalette::WindowText, design::ZorvaColor::textSecondary.resolve(scheme));
        palette.setColor(QPalette::Text, design::ZorvaColor::textSecondary.resolve(scheme));
        m_fallback->setPalette(palette);
        // The label leaves the event to its parent, so a right click reaches contextMenuEvent
        // below, which hands it on as well.
        m_fallback->setContextMenuPolicy(Qt::NoContextMenu);
        layout->addWidget(m_fallback);
    }
}

bool MathBlockView::isTypeset() const {
    return m_area != nullptr;
}

void MathBlockView::copyLaTeX() const {
    Pasteboard::copy(m_tex);
}

void MathBlockView::contextMenuEvent(QContextMenuEvent *event) {
    if (m_area == nullptr) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // The temporary pointer lives until exec returns, so the menu exists while it is open and is
    // deleted right after.
    contextMenu()->exec(event->globalPos());
}

std::unique_ptr<QMenu> MathBlockView::contextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Copy LaTeX"), this, [this] { copyLaTeX(); });
    return menu;
}

} // namespace zorva::ui
