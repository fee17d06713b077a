/*
 * Small shared parts of the agent screens: layout helpers, the opening of the share sheet, and a
 * thin rule. None of them keeps state; the open sheet is remembered in the pointer its caller
 * passes in.
 */
#include "ZorvaUI/Agents/AgentViewParts.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFile>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva::ui {

QVBoxLayout *agentColumn(QWidget *owner, double spacing) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(spacing));
    return layout;
}

void shareExported(QWidget &owner, const ExportedFile &file, QPointer<QWidget> &sheet) {
    // QPointer turns null when its widget is destroyed, so a sheet that is already gone is not
    // touched.
    if (sheet) {
        sheet->close();
    }
    auto *content = new ShareSheet(
        {QVariant::fromValue(QUrl::fromLocalFile(QFile::decodeName(file.url().c_str())))}, nullptr);
    // The sheet's closing keeps the file's folder until the next sweep.
    sheet = zorvaSheet(
        &owner, content, [file] { static_cast<void>(file); }, ShareSheet::sheetWidth,
        content->sizeHint().height());
}

void clearLater(QLayout *layout) {
    // takeAt returns null once the layout is empty, which ends the loop. It also hands over the
    // item, which is therefore deleted here; the item does not own its widget.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater waits for the event loop, so the widget is hidden to vanish at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

AgentRule::AgentRule(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AgentRule::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), design::ZorvaColor::stroke.resolve(
                                        design::ZorvaAppearance::of(this).colorScheme()));
}

} // namespace zorva::ui
