// The per-wallet rewards ledger files: the venue's rebates and rewards as the main window last
// fetched them, kept in app_data_dir/rewards/<wallet>.json, validated, de-duplicated, ordered
// newest first and bounded in time and count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/result.h"

namespace qv::rewards {

inline constexpr std::int64_t kWindowPastSecs = 2592000;  // 30 days
inline constexpr std::int64_t kWindowFutureSecs = 86400;  // 1 day
inline constexpr std::size_t kMaxEntries = 5000;
inline constexpr std::size_t kMaxIncoming = 1000;
inline constexpr std::size_t kMaxFileBytes = 4194304;

struct RewardEntry {
    std::string type;  // REWARD, REFERRAL_REWARD, MAKER_REBATE or TAKER_REBATE
    double usdc_size = 0;
    std::int64_t timestamp = 0;    // seconds since 1970
    std::string transaction_hash;  // "0x" + hex, lower case, or ""
    bool operator==(const RewardEntry&) const = default;
};

// The wallet as its file is named: trimmed, lower case, "0x" + 40 hex digits; else nothing.
std::optional<std::string> rewards_ledger_key(std::string_view wallet);
std::optional<RewardEntry> parse_reward_entry(const Json& value);
std::string dedupe_key(const RewardEntry& e);
// type, usdcSize, timestamp, transactionHash, in this order.
nlohmann::ordered_json serialize_ledger_entry(const RewardEntry& e);
// A file's entries; a missing, oversized, unreadable or malformed file gives none.
std::vector<RewardEntry> read_rewards_ledger(const std::filesystem::path& path);
// Existing first, then incoming: window, de-duplication (first wins), newest first, cap.
std::vector<RewardEntry> merge_rewards_entries(const std::vector<RewardEntry>& existing,
                                               const std::vector<RewardEntry>& incoming,
                                               std::int64_t now_secs);

// The blocking halves of the two commands, each under the one process-wide ledger mutex. `dir`
// is app_data_dir/rewards; `wallet` is already normalised.
std::vector<RewardEntry> rewards_ledger_read_blocking(const std::filesystem::path& dir,
                                                      const std::string& wallet,
                                                      std::int64_t now_secs);
Result<std::vector<RewardEntry>> rewards_ledger_merge_blocking(const std::filesystem::path& dir,
                                                               const std::string& wallet,
                                                               const Json& incoming,
                                                               std::int64_t now_secs,
                                                               const files::RenameFn& rename = {});

// The commands' work after the caller guard: wallet check, storage folder, then the file work.
// The answer is the JSON array of entries.
CommandResult rewards_ledger_read(const std::optional<std::filesystem::path>& app_data_dir,
                                  std::string_view wallet, std::int64_t now_secs);
CommandResult rewards_ledger_merge(const std::optional<std::filesystem::path>& app_data_dir,
                                   std::string_view wallet, const Json& entries,
                                   std::int64_t now_secs);

// Seconds since 1970 by the system clock, 0 before it.
std::int64_t unix_now_secs();

}  // namespace qv::rewards
