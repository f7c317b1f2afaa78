// Writes to a store without end until it is killed:
//   store_churn sounds|rewards APP_DATA_DIR SEED
// sounds: puts a dozen different short WAV uploads in turn (the store keeps ten);
// rewards: merges one new entry per round into one wallet's ledger;
// labels: three threads save whole holder-labels files of different sizes over one another.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/services/services.h"
#include "src/rewards/rewards.h"
#include "src/sounds/sounds.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    const std::filesystem::path dir = argv[2];
    const long seed = std::atol(argv[3]);
    if (mode == "sounds") {
        qv::sounds::SoundStore store(dir);
        for (long i = seed;; ++i) {
            std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'A', 'V', 'E'};
            wav.resize(4096 + static_cast<std::size_t>(i % 12) * 512,
                       static_cast<std::uint8_t>(i % 12));
            (void)store.put("sound " + std::to_string(i), wav);
        }
    }
    if (mode == "rewards") {
        const std::string wallet = "0x" + std::string(40, 'c');
        const std::int64_t now = qv::rewards::unix_now_secs();
        for (long i = seed;; ++i) {
            qv::Json entry{{"type", "REWARD"},
                           {"usdcSize", static_cast<double>(i)},
                           {"timestamp", now - i % 1000}};
            (void)qv::rewards::rewards_ledger_merge(dir, wallet, qv::Json::array({entry}), now);
        }
    }
    if (mode == "labels") {
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w)
            writers.emplace_back([&dir, seed, w] {
                for (long i = seed;; ++i) {
                    qv::Json labels = qv::Json::object();
                    for (long k = 0; k < 50 + (i * 7 + w) % 400; ++k)
                        labels["0x" + std::to_string(w) + "-" + std::to_string(k)] = {
                            {"label", "blue"}, {"name", "w"}, {"ts", i}};
                    (void)qv::shell::services::write_file_atomically(
                        dir / "holder-labels.json",
                        qv::Json{{"version", 1}, {"labels", labels}}.dump());
                }
            });
        for (auto& t : writers) t.join();
    }
    return 2;
}
