#pragma once

#include <functional>

namespace zorva::ui {

// A screen, page or sheet content that may hold work its going would drop: the shell asks the
// tab's screen before every tab change, a page stack its top page before going back, a sheet its
// content before Escape or the window's close button closes it.
class LeaveGuard {
public:
    virtual ~LeaveGuard() = default;

    // True when it may go now. Otherwise it asks the user and runs `leave` once they agree; it
    // then answers true.
    [[nodiscard]] virtual bool mayLeave(std::function<void()> leave) = 0;

protected:
    LeaveGuard() = default;
    LeaveGuard(const LeaveGuard &) = default;
    LeaveGuard &operator=(const LeaveGuard &) = default;
};

} // namespace zorva::ui
