#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// A value the composer's owner keeps and lets the composer read and write; the owner asks the
// composer to redraw (Composer::refresh) after a change.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// A list the owner keeps, read by reference and changed in place, so appending one draft never
// copies the others' bytes.
template <class T>
struct ListBinding {
    std::function<const std::vector<T> &()> get;
    std::function<void(const std::function<void(std::vector<T> &)> &)> edit;
};

using DraftsBinding = ListBinding<persistence::AttachmentDraft>;

// The twelve members the composer's creator gives, in the composer's order; the values are read
// again on every refresh.
struct ComposerMembers {
    Binding<std::string> text;
    DraftsBinding drafts;
    std::function<bool()> isGenerating;
    std::function<std::optional<core::ModelInfo>()> model;
    std::function<core::ModelRef()> modelRef;
    std::function<std::string()> modelName;
    std::function<double()> contextFraction;
    std::function<void()> onSend;
    std::function<void()> onStop;
    std::function<void()> onPickModel;
    // Absent when the model cannot reason, which hides the thinking toggle.
    std::function<std::optional<Binding<bool>>()> thinking;
    std::function<void(const std::string &)> onError;
};

} // namespace zorva::ui
