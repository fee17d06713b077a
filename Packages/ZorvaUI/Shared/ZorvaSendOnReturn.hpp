#pragma once

#include <functional>

class QObject;
class QWidget;

namespace zorva::ui {

// Return-to-send for a text control: Return with Shift or Alt goes on to the control (a line
// break); any other Return or keypad Enter is consumed, and a first press (not a repeat) calls
// `action` at once on the GUI thread. Returns the installed filter, owned by `field`.
QObject *zorvaSendOnReturn(QWidget *field, std::function<void()> action);

} // namespace zorva::ui
