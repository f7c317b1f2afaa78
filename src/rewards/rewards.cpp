/*
 * Keeps a per-wallet JSON file of reward entries and returns it as a cleaned list, newest first.
 * The commands check the wallet and storage folder, then call the blocking functions, which hold
 * one process-wide lock while they use the file. Stored and incoming entries pass through the same
 * parser and the same merge, so type, amount, time window, duplicates and list length are checked
 * alike on both. A read leaves the file as it is; a merge writes the cleaned list back.
 */
#include "src/rewards/rewards.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

namespace qv::rewards {

namespace fs = std::filesystem;

namespace {

// Allocated once and not freed, so the lock stays usable while other static objects are being
// destroyed at exit. It is not recursive: code that holds it must not call the blocking functions.
std::mutex& ledger_mutex() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A decimal number written as text: digits with an optional sign, point and exponent, or the
// words for infinity and NaN (which the callers then refuse). No blanks, no hex.
std::optional<double> parse_decimal(const std::string& s) {
    // strtod() would skip leading blanks by itself, so they are refused beforehand.
    if (s.empty() || is_space(s.front())) return std::nullopt;
    for (char c : s) {
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
    }
    const char* begin = s.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    // Requires the whole string to be used: "12abc", "12 " and text with a zero byte inside all
    // stop early and are refused. An overflowing "1e999" does pass, as infinity, and fails the
    // callers' finite check.
    if (end != begin + s.size()) return std::nullopt;
    return v;
}

std::optional<double> number_of(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parse_decimal(v.get<std::string>());
    return std::nullopt;
}

bool is_reward_type(std::string_view t) {
    return t == "REWARD" || t == "REFERRAL_REWARD" || t == "MAKER_REBATE" || t == "TAKER_REBATE";
}

std::int64_t truncate_saturating(double v) {
    // As a double this rounds up to 2^63, one more than the largest int64. Comparing with >=
    // therefore catches the values whose cast would be undefined. Negative input has no such
    // guard; the caller passes only positive numbers.
    constexpr double kMax = 9223372036854775807.0;
    if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

Json entries_json(const std::vector<RewardEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries) {
        out.push_back(Json{{"type", e.type},
                           {"usdcSize", e.usdc_size},
                           {"timestamp", e.timestamp},
                           {"transactionHash", e.transaction_hash}});
    }
    return out;
}

}  // namespace

std::int64_t unix_now_secs() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A system clock set before 1970 gives 0, not a negative time.
    return s > 0 ? s : 0;
}

// Turns a wallet into its file name. Trimming and lowercasing make differently written forms of
// one address share a file, and since just "0x" and 40 hex digits are accepted, the key cannot
// contain a path separator.
std::optional<std::string> rewards_ledger_key(std::string_view wallet) {
    std::string w = lower_ascii(trim_ascii(wallet));
    if (w.size() != 42 || w[0] != '0' || w[1] != 'x') return std::nullopt;
    if (!std::all_of(w.begin() + 2, w.end(), is_hex)) return std::nullopt;
    return w;
}

// Returns nothing if the type, amount or time is unusable, but a bad hash costs the entry only its
// hash. Numbers may arrive as JSON numbers or as decimal text.
std::optional<RewardEntry> parse_reward_entry(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto type_it = v.find("type");
    if (type_it == v.end() || !type_it->is_string()) return std::nullopt;
    std::string type(trim_ascii(type_it->get_ref<const std::string&>()));
    for (char& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (type.empty() || !is_reward_type(type)) return std::nullopt;

    auto size_it = v.find("usdcSize");
    if (size_it == v.end()) return std::nullopt;
    auto size = number_of(*size_it);
    // The limit applies to the magnitude, so negative amounts down to -1e12 are accepted.
    if (!size || !std::isfinite(*size) || std::fabs(*size) > 1e12) return std::nullopt;

    auto ts_it = v.find("timestamp");
    if (ts_it == v.end()) return std::nullopt;
    auto ts = number_of(*ts_it);
    if (!ts || !std::isfinite(*ts) || *ts <= 0) return std::nullopt;
    std::int64_t secs = truncate_saturating(*ts);
    // Values of eleven digits or more are taken as milliseconds: 1700000000000 becomes 1700000000,
    // while 1700000000 is kept.
    if (secs >= 10000000000LL) secs /= 1000;

    std::string hash;
    if (auto h = v.find("transactionHash"); h != v.end() && h->is_string()) {
        std::string t = lower_ascii(trim_ascii(h->get_ref<const std::string&>()));
        // From one to 128 hex digits after "0x". Anything else leaves the hash empty, and
        // duplicates are then told apart by type, amount and time alone.
        if (t.size() >= 3 && t.size() <= 130 && t[0] == '0' && t[1] == 'x' &&
            std::all_of(t.begin() + 2, t.end(), is_hex))
            hash = std::move(t);
    }
    return RewardEntry{std::move(type), *size, secs, std::move(hash)};
}

std::string dedupe_key(const RewardEntry& e) {
    char amount[64];
    // Six decimals absorb tiny differences: 1.0000001 and 1.0000002 both give "1.000000" and count
    // as the same amount.
    std::snprintf(amount, sizeof amount, "%.6f", e.usdc_size);
    return e.transaction_hash + "|" + e.type + "|" + amount + "|" + std::to_string(e.timestamp);
}

// An ordered object keeps the keys in the order they are assigned here, so the file's layout is
// stable.
nlohmann::ordered_json serialize_ledger_entry(const RewardEntry& e) {
    nlohmann::ordered_json j;
    j["type"] = e.type;
    j["usdcSize"] = e.usdc_size;
    j["timestamp"] = e.timestamp;
    j["transactionHash"] = e.transaction_hash;
    return j;
}

std::vector<RewardEntry> read_rewards_ledger(const fs::path& path) {
    std::vector<RewardEntry> out;
    auto text = files::read_file(path, kMaxFileBytes);
    if (!text) return out;
    // The last argument makes a syntax error come back as a discarded value instead of an
    // exception. That, a failed read and a wrong shape all yield an empty list, whereas a single
    // bad entry is just skipped.
    Json doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto it = doc.find("entries");
    if (it == doc.end() || !it->is_array()) return out;
    for (const Json& v : *it) {
        if (auto e = parse_reward_entry(v)) out.push_back(std::move(*e));
    }
    return out;
}

std::vector<RewardEntry> merge_rewards_entries(const std::vector<RewardEntry>& existing,
                                               const std::vector<RewardEntry>& incoming,
                                               std::int64_t now) {
    struct Keyed {
        std::string key;
        // Points into the argument lists, which must stay alive and unchanged until the entries
        // are copied out at the end.
        const RewardEntry* entry;
    };
    std::vector<Keyed> kept;
    std::set<std::string> seen;
    auto take = [&](const std::vector<RewardEntry>& list) {
        for (const auto& e : list) {
            // Both ends of the window are inclusive. Stored entries are tested as well, so old
            // ones drop out as `now` advances.
            if (e.timestamp < now - kWindowPastSecs || e.timestamp > now + kWindowFutureSecs)
                continue;
            std::string key = dedupe_key(e);
            if (!seen.insert(key).second) continue;
            kept.push_back({std::move(key), &e});
        }
    };
    // Stored entries go first, so on a duplicate key the stored copy is kept and the incoming one
    // dropped.
    take(existing);
    take(incoming);
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry->timestamp != b.entry->timestamp)
            return a.entry->timestamp > b.entry->timestamp;
        // Keys are unique by now, so this tie-break gives entries of the same second a fixed
        // order, whatever order they came in.
        return a.key > b.key;
    });
    // The list is sorted newest first, so the cut removes the oldest entries.
    if (kept.size() > kMaxEntries) kept.resize(kMaxEntries);
    std::vector<RewardEntry> out;
    out.reserve(kept.size());
    for (const auto& k : kept) out.push_back(*k.entry);
    return out;
}

std::vector<RewardEntry> rewards_ledger_read_blocking(const fs::path& dir,
                                                      const std::string& wallet, std::int64_t now) {
    std::lock_guard lock(ledger_mutex());
    // Merging with an empty list applies the window, duplicate, order and length rules to what is
    // on disk.
    return merge_rewards_entries(read_rewards_ledger(dir / (wallet + ".json")), {}, now);
}

Result<std::vector<RewardEntry>> rewards_ledger_merge_blocking(const fs::path& dir,
                                                               const std::string& wallet,
                                                               const Json& incoming,
                                                               std::int64_t now,
                                                               const files::RenameFn& rename) {
    // Held from the read to the replacement. Otherwise two merges in this process could start from
    // the same stored list, and the later write would lose the entries of the earlier one.
    std::lock_guard lock(ledger_mutex());
    const fs::path file = dir / (wallet + ".json");
    std::vector<RewardEntry> stored = read_rewards_ledger(file);
    std::vector<RewardEntry> parsed;
    if (incoming.is_array()) {
        std::size_t examined = 0;
        for (const Json& v : incoming) {
            // Rejected entries count towards the limit too, which bounds the work done on a large
            // input. Input that is not an array adds nothing, yet the file is still rewritten.
            if (examined++ == kMaxIncoming) break;
            if (auto e = parse_reward_entry(v)) parsed.push_back(std::move(*e));
        }
    }
    std::vector<RewardEntry> merged = merge_rewards_entries(stored, parsed, now);
    if (!files::create_dirs(dir)) return make_error("write_failed");
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["entries"] = nlohmann::ordered_json::array();
    for (const auto& e : merged) doc["entries"].push_back(serialize_ledger_entry(e));
    fs::path temp = file;
    // += appends to the name without a separator, giving "<wallet>.json.tmp" in the same folder.
    // The name is the same for each merge of a wallet, and the lock keeps two merges from using it
    // at once.
    temp += ".tmp";
    if (!files::replace_file(file, temp, doc.dump(), rename)) return make_error("write_failed");
    return merged;
}

CommandResult rewards_ledger_read(const std::optional<fs::path>& app_data_dir,
                                  std::string_view wallet, std::int64_t now) {
    auto key = rewards_ledger_key(wallet);
    if (!key) return make_error("invalid_wallet");
    if (!app_data_dir) return make_error("no_storage_dir");
    // Exceptions stop here and become an error result, so the caller has one way of failing to
    // handle.
    try {
        return entries_json(rewards_ledger_read_blocking(*app_data_dir / "rewards", *key, now));
    } catch (...) {
        return make_error("read_failed");
    }
}

CommandResult rewards_ledger_merge(const std::optional<fs::path>& app_data_dir,
                                   std::string_view wallet, const Json& entries, std::int64_t now) {
    auto key = rewards_ledger_key(wallet);
    if (!key) return make_error("invalid_wallet");
    if (!app_data_dir) return make_error("no_storage_dir");
    try {
        auto merged = rewards_ledger_merge_blocking(*app_data_dir / "rewards", *key, entries, now);
        // Passes on the inner error unchanged; the catch below gives the same code to anything
        // thrown.
        if (!merged) return std::move(merged).take_error();
        return entries_json(*merged);
    } catch (...) {
        return make_error("write_failed");
    }
}

}  // namespace qv::rewards
