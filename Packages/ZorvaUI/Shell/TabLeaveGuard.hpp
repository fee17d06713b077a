#pragma once

#include <functional>

namespace zorva::ui {

// A tab's screen that may hold work a tab change would drop: the shell asks it before every
// tab change.
class TabLeaveGuard {
public:
    virtual ~TabLeaveGuard() = default;

    // True when the screen may go now. Otherwise it asks the user and runs `leave` once they
    // agree; it then answers true.
    [[nodiscard]] virtual bool mayLeave(std::function<void()> leave) = 0;

protected:
    TabLeaveGuard() = default;
    TabLeaveGuard(const TabLeaveGuard &) = default;
    TabLeaveGuard &operator=(const TabLeaveGuard &) = default;
};

} // namespace zorva::ui
