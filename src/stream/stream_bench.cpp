// Throughput of the stream-data text plus batching on frames shaped like the venue's book and
// price-change messages, beside simdjson's parse of the same corpus (the reader's ceiling) and
// nlohmann's parse and sorted dump (the obvious alternative).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "src/stream/events.h"
#include "src/stream/frame_text.h"

namespace {

// `n` counts the digits after "0x", so hex(rng, 64) is 66 characters long.
std::string hex(std::mt19937_64& rng, int n) {
    static const char* d = "0123456789abcdef";
    std::string s = "0x";
    for (int i = 0; i < n; ++i) s.push_back(d[rng() % 16]);
    return s;
}

// 77 decimal digits, kept as text because no 64-bit integer could hold them.
std::string asset(std::mt19937_64& rng) {
    std::string s;
    for (int i = 0; i < 77; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
}

// 10 plus 0 to 88 gives "0.10" to "0.98", so each price is four characters.
std::string price(std::mt19937_64& rng) { return "0." + std::to_string(10 + rng() % 89); }

std::vector<std::string> corpus() {
    // The fixed seed keeps the corpus the same from run to run, so timings can be compared.
    std::mt19937_64 rng(42);
    std::vector<std::string> out;
    for (int m = 0; m < 400; ++m) {
        std::string market = hex(rng, 64), a = asset(rng);
        // One message in ten is a book: 40 large ones against 360 small price changes.
        if (m % 10 == 0) {
            // Keys are not in byte order ("market" comes before "asset_id"), so the frame writer
            // has real sorting to do. Prices and sizes are strings, so number formatting plays no
            // part.
            std::string book = R"({"market":")" + market + R"(","asset_id":")" + a +
                               R"(","timestamp":"1765843200123","hash":")" + hex(rng, 40) +
                               R"(","event_type":"book","bids":[)";
            for (int i = 0; i < 40; ++i)
                book += std::string(i ? "," : "") + R"({"price":")" + price(rng) + R"(","size":")" +
                        std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "\"}";
            book += R"(],"asks":[)";
            for (int i = 0; i < 40; ++i)
                book += std::string(i ? "," : "") + R"({"price":")" + price(rng) + R"(","size":")" +
                        std::to_string(rng() % 100000) + "\"}";
            book += "]}";
            // Books travel inside an array and price changes as bare objects, so both message
            // shapes are measured.
            out.push_back("[" + book + "]");
        } else {
            std::string pc = R"({"market":")" + market + R"(","price_changes":[)";
            for (int i = 0; i < 2; ++i)
                pc += std::string(i ? "," : "") + R"({"asset_id":")" + a + R"(","price":")" +
                      price(rng) + R"(","size":")" + std::to_string(rng() % 5000) +
                      R"(","side":"BUY","hash":")" + hex(rng, 40) + R"(","best_bid":")" +
                      price(rng) + R"(","best_ask":")" + price(rng) + "\"}";
            pc += R"(],"timestamp":"1765843200456","event_type":"price_change"})";
            out.push_back(pc);
        }
    }
    return out;
}

// Messages as the connection hands them over: with room after the text for an in-place parse.
const std::vector<std::string>& frames() {
    // Built once, on the first call, and then shared by all three benchmarks.
    static const auto c = [] {
        auto v = corpus();
        // This spare capacity is what the padded calls rely on. The vector is moved out, which
        // leaves the string buffers in place; a copied string need not keep the extra room.
        for (auto& s : v) s.reserve(s.size() + qv::stream::kParsePadding);
        return v;
    }();
    return c;
}

std::size_t corpus_bytes() {
    std::size_t n = 0;
    for (auto& f : frames()) n += f.size();
    return n;
}

void BM_FrameTextAndBatch(benchmark::State& state) {
    // The batch lives through all iterations, so text left below the mark carries over into the
    // next pass.
    qv::stream::StreamBatch batch(qv::async::SteadyTime{});
    std::size_t events = 0;
    for (auto _ : state) {
        for (auto& f : frames()) {
            bool high_water = false;
            // The final true promises kParsePadding bytes after the text, which frames() has
            // reserved.
            qv::stream::stream_batch_append_message(batch, f, "market", &high_water, true);
            if (high_water) {
                // What a flush does: the event's payload is the batch between quotes.
                std::string payload;
                payload.reserve(batch.escaped.size() + 2);
                payload.push_back('"');
                payload.append(batch.escaped);
                payload.push_back('"');
                benchmark::DoNotOptimize(payload.data());
                // Both fields must be reset together, since raw_size decides when the next flush
                // comes. Clearing keeps the buffer, so later appends can reuse it.
                batch.escaped.clear();
                batch.raw_size = 0;
                ++events;
            }
        }
    }
    // Counts input bytes, not the longer text produced, so the rates of the three benchmarks can
    // be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames().size()));
    // The total number of flushes over all iterations, not a rate.
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_FrameTextAndBatch);

void BM_SimdjsonParse(benchmark::State& state) {
    // Kept outside the loop so that its internal buffers are reused from message to message.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (auto& f : frames()) {
            simdjson::dom::element e;
            // The false tells simdjson not to copy the input for padding; it reads into the
            // reserved room instead.
            auto err = parser.parse(f.data(), f.size(), false).get(e);
            benchmark::DoNotOptimize(err);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames().size()));
}
BENCHMARK(BM_SimdjsonParse);

void BM_NlohmannParseAndSortedDump(benchmark::State& state) {
    for (auto _ : state) {
        for (auto& f : frames()) {
            // Parses and dumps the message whole: no tags, no split into frames and no escaping
            // into a batch, so it does less than the first benchmark.
            auto v = qv::Json::parse(f);
            std::string s = v.dump();
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames().size()));
}
BENCHMARK(BM_NlohmannParseAndSortedDump);

}  // namespace

BENCHMARK_MAIN();
