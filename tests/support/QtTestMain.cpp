/*
 * Runs the GoogleTest tests under one QApplication, with the environment set before Qt reads it.
 */
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    // Qt wants a private runtime folder; a test never uses the user's.
    std::string runtime = "/tmp/zorva-test-runtime-XXXXXX";
    // mkdtemp replaces the X's in place, so `runtime` then names the real folder.
    if (::mkdtemp(runtime.data()) != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    zorva::design::applyZorvaStyle();
    zorva::design::settleLayoutsBeforePaint();
    testing::InitGoogleTest(&argc, argv);
    // Kept so the folder can go after the tests; rmdir removes it only when empty.
    const int result = RUN_ALL_TESTS();
    ::rmdir(runtime.c_str());
    return result;
}
