#pragma once

class QLayout;
class QVBoxLayout;
class QWidget;

namespace zorva::ui {

// A column without margins on `owner`, its children `spacing` points apart.
[[nodiscard]] QVBoxLayout *column(QWidget *owner, int spacing);
// Empties a layout its page rebuilds: each widget leaves the page at once and is deleted once the
// event that led here has finished.
void clear(QLayout *layout);
// One widget leaving its page that way.
void discard(QWidget *widget);

} // namespace zorva::ui
