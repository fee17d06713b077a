#pragma once

namespace zorva::local {

struct DownloadPlan;

// The check every plan passes before anything is done with it: a safe identifier, 1 to 256
// files, https sources (http only on a local host) ending in "/", safe unique paths, sizes within
// the file limit and a usable checksum for every file. Throws the DownloadError of the first
// check that fails; reads and writes nothing.
void validatePlan(const DownloadPlan &plan);

} // namespace zorva::local
