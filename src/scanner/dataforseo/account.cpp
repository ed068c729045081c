/*
 * Decides before a scan starts whether the account can pay for it. The pre-flight loads the stored
 * credentials, asks the API for the balance with one GET, and compares that with the price of the
 * points plus a margin. It ends at the first step that does not succeed, and that step's error
 * text becomes the failed outcome.
 */
#include "scanner/dataforseo/account.hpp"

#include <fmt/format.h>

#include <cmath>

#include "scanner/dataforseo/pricing.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

constexpr double kBalanceMargin = 1.2;
constexpr std::string_view kMissingBalance = "DataForSEO response missing account balance";

// Looks at the first result of the first task only. A gap at any level gives nullopt, which the
// caller reports as a missing balance instead of taking it for zero.
std::optional<double> first_balance(const Envelope<UserDataTask>& envelope) {
    if (envelope.tasks.empty()) return std::nullopt;
    const auto& results = envelope.tasks.front().result;
    if (!results || results->empty()) return std::nullopt;
    const auto& money = results->front().money;
    if (!money) return std::nullopt;
    return money->balance;
}

}  // namespace

Result<double> check_dataforseo_account(const Environment& env, const DataForSeoCredentials& creds) {
    auto reply = env.http.send(api_get(env, creds, endpoint_url(env.api, kUserDataPath), env.timings.account_request,
                                       kReplyBounds<UserDataTask>.body_bytes));
    auto envelope = interpret_reply<UserDataTask>(reply, env.diag);
    if (!envelope) return Error(envelope.error().text);
    auto balance = first_balance(*envelope);
    if (!balance) return Error(std::string(kMissingBalance));
    return *balance;
}

std::string format_usd(double amount) {
    // The decimals are chosen before rounding, so 0.99999 prints as "$1.0000".
    double a = std::fabs(amount);
    // A NaN counts as one dollar or more.
    int decimals = a < 1.0 ? 4 : 2;
    std::string digits = std::isnan(a) ? std::string("NaN") : fmt::format("{:.{}f}", a, decimals);
    return (amount < 0.0 ? "-$" : "$") + digits;
}

std::optional<std::string> insufficient_balance_error(double balance, std::uint64_t points,
                                                      std::string_view mode) {
    // At a price of $0.002 a point, 100 points need 0.002 x 100 x 1.2 = $0.24. A balance of
    // exactly that amount passes.
    double needed = price_per_point(mode) * static_cast<double>(points) * kBalanceMargin;
    if (!(balance < needed)) return std::nullopt;
    return fmt::format("insufficient DataForSEO account balance ({} remaining, scan needs ~{})",
                       format_usd(balance), format_usd(needed));
}

engine::PreflightOutcome run_dataforseo_preflight(const Environment& env, CredentialStore& credentials,
                                                  std::uint64_t points, std::string_view mode) {
    auto creds = platform::load_dataforseo_credentials(credentials);
    using engine::PreflightOutcome;
    if (!creds)
        return PreflightOutcome::failed(
            fmt::format("DataForSEO credentials unavailable: {}", creds.error().message));
    // Two levels: the outer result fails when the store cannot be read, the inner optional is
    // empty when no pair is stored.
    if (!*creds) return PreflightOutcome::no_credentials();
    auto balance = check_dataforseo_account(env, **creds);
    if (!balance) return PreflightOutcome::failed(balance.error().message);
    if (auto low = insufficient_balance_error(*balance, points, mode)) return PreflightOutcome::failed(*low);
    return PreflightOutcome::passed();
}

}  // namespace korvessa::scanner::dataforseo
