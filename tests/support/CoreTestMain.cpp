#include <QCoreApplication>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The test main of a module without widgets: an event loop for queued calls and futures, no
// platform plugin, style or fonts.
int main(int argc, char **argv) {
    // Qt wants a private runtime folder; a test never uses the user's.
    std::string runtime = "/tmp/zorva-test-runtime-XXXXXX";
    if (::mkdtemp(runtime.data()) != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::rmdir(runtime.c_str());
    return result;
}
