#pragma once

// The GUI application of the targets that use QtGui, on the offscreen platform: made once,
// before the first input, by libFuzzer's initialisation hook.
#include <QGuiApplication>

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static const auto application = std::make_unique<QGuiApplication>(*argc, *argv);
    return 0;
}
