// What windows ask of the stream core: subscription updates by difference, stops, the stored
// venue credentials, the synthetic payload broadcast and the debug report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "src/stream/events.h"
#include "src/stream/registry.h"

namespace qv::stream {

// The venue's web domain; its stream host is a subdomain.
inline constexpr std::string_view VENUE_WEB_DOMAIN = "polymarket.com";
inline constexpr std::string_view BUILTIN_MARKET_STREAM_URL =
    "wss://ws-subscriptions-clob.polymarket.com/ws/market";
inline constexpr std::string_view BUILTIN_USER_STREAM_URL =
    "wss://ws-subscriptions-clob.polymarket.com/ws/user";

// ---- inputs

// Unicode White_Space trimmed at both ends.
std::string_view trim_unicode(std::string_view s);
std::vector<std::string> normalize_stream_ids(const std::vector<std::string>& ids);
bool is_allowed_stream_url(std::string_view url);
std::pair<std::vector<std::string>, std::vector<std::string>> diff_subscription_ids(
    const std::vector<std::string>& previous, const std::vector<std::string>& next);

// ---- venue messages (compact, keys in byte order)

std::string market_subscribe_message(const SubscriptionRequest& r);
// Present only with non-blank key, secret and passphrase and at least one condition id.
std::optional<std::string> user_subscribe_message(const SubscriptionRequest& r);
std::string market_operation_message(std::string_view operation,
                                     const std::vector<std::string>& ids);
std::string user_operation_message(std::string_view operation, const std::vector<std::string>& ids);
std::optional<SecretText> credentials_fingerprint(const SubscriptionRequest& r);

// ---- commands

struct SubscribeArgs {
    std::optional<std::string> scope;
    std::vector<std::string> asset_ids;
    std::vector<std::string> condition_ids;
    std::optional<SecretText> api_key;
    std::optional<SecretText> api_secret;
    std::optional<SecretText> api_passphrase;
    std::optional<std::string> funder_address;
    std::optional<std::string> market_stream_url;
    std::optional<std::string> user_stream_url;
    std::optional<bool> custom_feature_enabled;
    // "all" (the default) or "essential": which market-channel frames reach the window.
    std::optional<std::string> market_frames;
};

// The subscription update of `caller`'s scope (or args.scope). The signing gate is the caller's
// to apply first.
async::Task<Result<std::string>> update_stream_subscription(StreamCore& core, StreamApp app,
                                                            std::string caller, SubscribeArgs args);
async::Task<std::string> stop_stream(StreamCore& core, std::string scope);
async::Task<std::string> stop_all_streams(StreamCore& core);
// The clean-up of a destroyed window: its scope stopped under the same locks as stop_stream.
async::Task<void> stop_destroyed_window_stream(StreamCore& core, std::string label);

Result<std::string> set_polymarket_auth_session(StreamCore& core, std::string_view api_key,
                                                std::string_view api_secret,
                                                std::string_view api_passphrase);
std::string clear_polymarket_auth_session(StreamCore& core);

// Delivers `payload` (with "\r\n" ensured) as "stream-data" to every open window that is not
// closing, printing one classified console line per message. The signing gate is the caller's.
Result<std::string> emit_polymarket_stream_data(const StreamApp& app, std::string_view payload);

Json debug_polymarket_subscription_state(StreamCore& core);

}  // namespace qv::stream
