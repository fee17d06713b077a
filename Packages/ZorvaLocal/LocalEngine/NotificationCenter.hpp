#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// Named notifications, posted by anyone and observed by name. Nothing on this platform posts
// the system's own notifications; the process's parts post theirs here.
class NotificationCenter {
public:
    // The process's shared center.
    [[nodiscard]] static std::shared_ptr<NotificationCenter> defaultCenter();

    // Hands the name to every stream observing it.
    void post(std::string_view name);
    // Every later notification of that name, until the stream is dropped.
    [[nodiscard]] core::AsyncStream<std::string> notifications(std::string_view name);

private:
    std::mutex m_mutex;
    std::multimap<std::string, core::StreamContinuation<std::string>, std::less<>> m_observers;
};

} // namespace zorva::local
