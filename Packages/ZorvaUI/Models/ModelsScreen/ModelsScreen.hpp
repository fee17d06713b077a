#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaUI/ModelLibrary/ProviderState.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {

class AppModel;
struct EndpointDraft;

// A route of the Models tab's stack besides a provider's model list.
struct ModelsRoute {
    struct hubRepository {
        std::string repository;
        friend bool operator==(const hubRepository &, const hubRepository &) = default;
    };
    struct advisor {
        friend bool operator==(const advisor &, const advisor &) = default;
    };
    struct hub {
        friend bool operator==(const hub &, const hub &) = default;
    };
    std::variant<hubRepository, advisor, hub> value;
    friend bool operator==(const ModelsRoute &, const ModelsRoute &) = default;
};

// One pushed destination of the tab: a provider's model list or a route.
using ModelsDestination = std::variant<core::ProviderKind, ModelsRoute>;

// The on-device model whose detail sheet is open.
struct ModelDetailTarget {
    std::string id;
    friend bool operator==(const ModelDetailTarget &, const ModelDetailTarget &) = default;
};

// The root of the Models tab: one scrolling page with the on-device, cloud and custom-endpoint
// sections, the tab's navigation stack and its sheets.
class ModelsScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ModelsScreen(AppModel &app, QWidget *parent = nullptr);
    ~ModelsScreen() override;

    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    // ---- the state the sections set ----
    [[nodiscard]] const std::vector<ModelsDestination> &path() const noexcept { return m_path; }
    // Pushes a destination onto the tab's stack.
    void push(ModelsDestination destination);
    // Pops the top destination; nothing at the root.
    void pop();

    [[nodiscard]] const std::optional<core::ProviderKind> &keyEditor() const noexcept {
        return m_keyEditor;
    }
    // Opens (a kind) or forgets (nullopt) the key sheet.
    void setKeyEditor(std::optional<core::ProviderKind> kind);

    [[nodiscard]] const std::shared_ptr<EndpointDraft> &endpointEditor() const noexcept {
        return m_endpointEditor;
    }
    // Opens (a draft) or forgets (null) the endpoint sheet.
    void setEndpointEditor(std::shared_ptr<EndpointDraft> draft);

    [[nodiscard]] const std::optional<ModelDetailTarget> &detail() const noexcept {
        return m_detail;
    }
    void setDetail(std::optional<ModelDetailTarget> target);

    [[nodiscard]] bool showFilters() const noexcept { return m_showFilters; }
    void setShowFilters(bool show);

    // ---- the cloud and endpoint sections ----
    [[nodiscard]] static QString statusLine(const ProviderState &state);
    [[nodiscard]] static QString statusSymbol(const ProviderState &state);

private:
    QWidget *cloudSection();
    QWidget *providerRow(core::ProviderKind kind);
    QWidget *endpointSection();
    // Called when keyEditor / endpointEditor is set.
    void presentKeyEditor();
    void presentEndpointEditor();

    AppModel &m_app;
    std::vector<ModelsDestination> m_path;
    std::optional<core::ProviderKind> m_keyEditor;
    std::shared_ptr<EndpointDraft> m_endpointEditor;
    std::optional<ModelDetailTarget> m_detail;
    bool m_showFilters = false;
};

} // namespace zorva::ui
