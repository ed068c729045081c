#include "scanner/engine/dataforseo_path.hpp"

namespace korvessa::scanner::engine {

FallbackDecision dataforseo_fallback_reason(bool is_dataforseo_job, const PreflightOutcome& preflight) {
    using K = PreflightOutcome::Kind;
    using D = FallbackDecision::Kind;
    if (!is_dataforseo_job) return {D::not_applicable, {}};
    switch (preflight.kind) {
    case K::passed: return {D::run_on_api, {}};
    case K::no_credentials: return {D::fall_back, "DataForSEO credentials not configured", true};
    case K::failed: return {D::fall_back, preflight.message};
    case K::not_run: break;
    }
    return {D::fall_back, "DataForSEO pre-flight did not run"};
}

}  // namespace korvessa::scanner::engine
