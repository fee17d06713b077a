/*
 * Shows content in modal sheets: a dialog around one widget, a function that opens it, and a
 * presentation that ties it to a Boolean. Escape and the window system's close first ask a content
 * that is a leave guard; a refusal keeps the sheet open, and the guard may call back later to
 * reject it. `dismiss` and switching the presentation off reject without asking. The dismiss
 * action and the presentation's reset both hang on the dialog's finished signal.
 */
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

// Infinity and not-a-number take the fallback before clamping, as rounding a not-a-number to an
// integer has no defined result. For widths, 300 gives 460, 1200 gives 900 and infinity gives 620.
int bounded(double asked, int fallback, int least, int most) {
    if (!std::isfinite(asked)) {
        return fallback;
    }
    return static_cast<int>(std::lround(std::clamp(asked, double(least), double(most))));
}

} // namespace

ZorvaSheet::ZorvaSheet(QWidget *content, QWidget *parent, double width, double height,
                       std::function<void()> onDismiss)
    : QDialog(parent)
    , m_content(content)
    , m_ideal(idealWidth(width), idealHeight(height)) {
    setObjectName(QStringLiteral("sheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumWidth, minimumHeight);
    setMaximumSize(maximumWidth, maximumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    resize(m_ideal);
    if (onDismiss) {
        connect(this, &QDialog::finished, this, [dismiss = std::move(onDismiss)] { dismiss(); });
    }
}

int ZorvaSheet::idealWidth(double width) {
    return bounded(width, defaultWidth, minimumWidth, maximumWidth);
}

int ZorvaSheet::idealHeight(double height) {
    return bounded(height, defaultHeight, minimumHeight, maximumHeight);
}

QSize ZorvaSheet::sizeHint() const {
    return m_ideal;
}

void ZorvaSheet::dismiss() {
    reject();
}

bool ZorvaSheet::contentMayLeave() {
    auto *guard = dynamic_cast<LeaveGuard *>(m_content);
    // The guard may answer long after this call, when the sheet is already gone, so the callback
    // holds a guarded pointer. It rejects directly, which does not ask the guard again.
    return guard == nullptr || guard->mayLeave([self = QPointer<ZorvaSheet>(this)] {
        if (self != nullptr) {
            self->reject();
        }
    });
}

void ZorvaSheet::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Cancel) && !contentMayLeave()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ZorvaSheet::closeEvent(QCloseEvent *event) {
    // Only the window system's close asks; the content's own closing has decided already.
    if (event->spontaneous() && !contentMayLeave()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

ZorvaSheet *ZorvaSheet::enclosing(const QWidget *widget) {
    // Starts at the widget itself, so a sheet counts as its own enclosing sheet.
    for (const QWidget *at = widget; at != nullptr; at = at->parentWidget()) {
        if (auto *sheet = qobject_cast<ZorvaSheet *>(const_cast<QWidget *>(at))) {
            return sheet;
        }
    }
    return nullptr;
}

ZorvaSheet *zorvaSheet(QWidget *parent, QWidget *content, std::function<void()> onDismiss,
                       double width, double height) {
    auto *sheet = new ZorvaSheet(content, parent, width, height, std::move(onDismiss));
    // The returned pointer dangles once the sheet has closed; keep it in a QPointer, as the
    // presentation does.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

ZorvaSheetPresentation::ZorvaSheetPresentation(QWidget *presenter,
                                               std::function<QWidget *()> content, double width,
                                               double height, std::function<void()> onDismiss)
    : QObject(presenter)
    , m_presenter(presenter)
    , m_content(std::move(content))
    , m_width(width)
    , m_height(height)
    , m_onDismiss(std::move(onDismiss)) {}

void ZorvaSheetPresentation::setPresented(bool presented) {
    if (presented == isPresented()) {
        return;
    }
    if (!presented) {
        // Closing here is the caller's own change: no word back.
        ZorvaSheet *sheet = m_sheet;
        // Cleared before the reject, so the finished handler below finds no match and emits
        // nothing.
        m_sheet = nullptr;
        sheet->reject();
        return;
    }
    ZorvaSheet *sheet = zorvaSheet(m_presenter, m_content(), m_onDismiss, m_width, m_height);
    m_sheet = sheet;
    // Connected after the sheet's constructor connected the dismiss action, so that action runs
    // first. When the user closes the sheet, `isPresented` is therefore still true inside it.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet) {
            m_sheet = nullptr;
            Q_EMIT presentedChanged(false);
        }
    });
    Q_EMIT presentedChanged(true);
}

} // namespace zorva::ui
