#pragma once

#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"

#include <memory>

namespace zorva::core {
class CredentialStore;
class DiagnosticsSink;
class HTTPTransport;
} // namespace zorva::core

namespace zorva::local {
class LocalEngine;
} // namespace zorva::local

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

// Every request's provider, built afresh at each call from any thread: the system model, the
// on-device engine, or the registry's adapter with the endpoint profiles stored at that moment
// (a profile read that fails counts as none). Shares ownership of what it captures.
[[nodiscard]] core::InferenceOrchestrator::Resolve
makeResolve(std::shared_ptr<local::LocalEngine> engine,
            std::shared_ptr<persistence::ZorvaStore> store,
            std::shared_ptr<core::CredentialStore> credentials,
            std::shared_ptr<core::HTTPTransport> transport,
            std::shared_ptr<core::DiagnosticsSink> diagnostics);

} // namespace zorva::ui
