/*
 * Keeps a fixed table of which kernels ran on which vector target, and turns it into a text report
 * together with the state of the vector check and the matrix units. Threads share the table
 * without a lock: a slot is claimed by an atomic exchange and never emptied. The remaining
 * functions list, name and force the targets that Highway dispatches to.
 */
#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <hwy/targets.h>

#include <array>
#include <atomic>

namespace zorva::local::kernels {

namespace {

// The kernels noted for one kind of work, in the order they first ran; a slot's texts are set
// once, so readers see each whole.
struct NotedKernel {
    std::atomic<const char *> kernel{nullptr};
    std::atomic<const char *> target{nullptr};
};
// Once 12 slots of one kind of work are taken, further pairs are not recorded.
constexpr std::size_t notedPerWork = 12;
std::array<std::array<NotedKernel, notedPerWork>, 3> noted;

} // namespace

void noteKernel(KernelWork work, const char *kernel, const char *target) {
    for (auto &slot : noted[static_cast<std::size_t>(work)]) {
        const char *held = slot.kernel.load(std::memory_order_acquire);
        if (held == nullptr) {
            // On failure the exchange writes the winner's kernel into held, so the test below
            // compares with what the slot now holds. The strong form matters, as a spurious
            // failure would skip an empty slot.
            if (slot.kernel.compare_exchange_strong(held, kernel, std::memory_order_acq_rel)) {
                slot.target.store(target, std::memory_order_release);
                return;
            }
        }
        // Pointers are compared, not characters.
        if (held == kernel && slot.target.load(std::memory_order_acquire) == target) {
            return;
        }
    }
}

std::string kernelsRan() {
    static constexpr const char *works[] = {"decode products", "batch products", "attention"};
    std::string text;
    for (std::size_t work = 0; work < noted.size(); ++work) {
        std::string list;
        for (const auto &slot : noted[work]) {
            const char *kernel = slot.kernel.load(std::memory_order_acquire);
            // Slots fill from the front, so the first empty one ends the list.
            if (kernel == nullptr) {
                break;
            }
            const char *target = slot.target.load(std::memory_order_acquire);
            list += (list.empty() ? "" : ", ") + std::string(kernel) +
                    (target != nullptr ? std::string(" on ") + target : "");
        }
        text += std::string(works[work]) + ": " + (list.empty() ? "none" : list) + "; ";
    }
    return text + "widest vector targets: " + vectorKernelsState() +
           "; matrix units: " + matrixUnitsState();
}

std::vector<std::int64_t> availableTargets() {
    return hwy::SupportedAndGeneratedTargets();
}

const char *targetName(std::int64_t target) {
    return hwy::TargetName(target);
}

void forceTarget(std::int64_t target) {
    // Each DisableTargets call replaces the former mask, so 0 leaves nothing disabled, and a
    // forced set of 0 lets detection decide again.
    if (target == 0) {
        hwy::DisableTargets(0);
    }
    hwy::SetSupportedTargetsForTest(target);
}

} // namespace zorva::local::kernels
