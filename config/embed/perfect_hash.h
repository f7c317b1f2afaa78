// The exact-match table behind the embedded files: one pass of FNV-1a over the key picks a
// bucket, the bucket's seed mixes that hash into a slot, and the slot names the one entry whose
// key is then compared. The build step searches the seeds; lookup never probes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::embed {

inline std::uint64_t key_hash(std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

inline std::uint64_t mix(std::uint64_t h, std::uint32_t seed) {
    std::uint64_t x = h ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Slot of `key`, or -1 for an empty table. `slots[slot]` is the entry index or -1.
inline std::size_t slot_of(std::uint64_t h, const unsigned int* seeds, std::size_t bucket_count,
                           std::size_t slot_count) {
    std::size_t bucket = static_cast<std::size_t>(h % bucket_count);
    return static_cast<std::size_t>(mix(h, seeds[bucket]) % slot_count);
}

struct PerfectHash {
    std::vector<unsigned int> bucket_seeds;
    std::vector<int> slots;  // entry index per slot, -1 when empty
};

// Builds the table for distinct keys; entry i is keys[i].
inline PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
    PerfectHash ph;
    std::size_t n = keys.size();
    std::size_t buckets = n / 2 + 1;
    std::size_t slot_count = n + n / 4 + 1;
    ph.bucket_seeds.assign(buckets, 0);
    ph.slots.assign(slot_count, -1);

    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[key_hash(keys[i]) % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    // Fill the fullest buckets first, while the table still has room.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    for (std::size_t b : order) {
        if (members[b].empty()) continue;
        for (unsigned int seed = 1;; ++seed) {
            std::vector<std::size_t> chosen;
            bool ok = true;
            for (std::size_t i : members[b]) {
                std::size_t s = static_cast<std::size_t>(mix(key_hash(keys[i]), seed) % slot_count);
                if (ph.slots[s] != -1 ||
                    std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
                    ok = false;
                    break;
                }
                chosen.push_back(s);
            }
            if (!ok) continue;
            for (std::size_t k = 0; k < chosen.size(); ++k) {
                ph.slots[chosen[k]] = static_cast<int>(members[b][k]);
            }
            ph.bucket_seeds[b] = seed;
            break;
        }
    }
    return ph;
}

}  // namespace qv::embed
