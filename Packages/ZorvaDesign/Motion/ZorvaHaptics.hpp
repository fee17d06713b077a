#pragma once

namespace zorva::design {

// Feedback hooks for the interface. The desktop has no haptic engine: each returns at once.
struct ZorvaHaptics {
    static void tap() {}
    static void send() {}
    static void success() {}
    static void warning() {}
    static void error() {}
    static void selection() {}
};

} // namespace zorva::design
