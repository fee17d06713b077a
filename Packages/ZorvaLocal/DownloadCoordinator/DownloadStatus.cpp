/*
 * Turns a job's byte counts into a progress fraction, letting the phase decide when there is no
 * total.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"

#include <algorithm>

namespace zorva::local {

double DownloadStatus::fraction() const {
    if (bytesTotal <= 0) {
        return phase.kind() == Phase::Kind::completed ? 1.0 : 0.0;
    }
    return std::min(static_cast<double>(bytesDone) / static_cast<double>(bytesTotal), 1.0);
}

} // namespace zorva::local
