/*
 * Pins the stream-data text byte for byte and checks the two ways of getting it against each
 * other: stream_frame_text returns it plain, while the batch functions keep it as the escaped body
 * of a JSON string. Fixed tables cover tagging, sorting, numbers, depth and event flags; two more
 * tests cover the high-water mark and the essential-frame filter. Last, Corpus makes random JSON
 * that goes through both stream_frame_text and a Python script, and the two outputs are compared
 * whole. Batch results are checked by putting quotes round `escaped` and matching that with what
 * Json dumps for the plain text.
 */
#include "src/stream/frame_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/base/result.h"
#include "src/stream/json_text.h"

namespace qv::stream {
namespace {

// The flags default to false, so a row whose frames carry no market event leaves them out.
struct Case {
    const char* name;
    std::string received;
    const char* channel;
    std::string expected;
    bool market = false;
    bool incremental = false;
};

// The 1 sits inside `levels` arrays: nested(2) is "[[1]]".
std::string nested(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(StreamFrameText, TextFormsByteForByte) {
    // kMaxFrameDepth is 128, so the first text is the deepest that still parses and the second is
    // one level over.
    const std::string deep128 = nested(128);
    const std::string deep129 = nested(129);
    // The rejected text becomes a string payload; it holds just brackets and a digit, so it goes
    // in without escaping.
    std::string wrapped129 =
        "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":\"" + deep129 + "\"}\r\n";
    // Expected keys follow byte order: upper case (0x41 to 0x5A), then the underscore (0x5F), then
    // lower case. That is why the two tags lead these frames, whose own top-level keys start in
    // lower case. A top-level array gives one frame per element, so [1,{"a":2}] gives two frames
    // and "[]" gives no text at all, not an empty payload.
    const Case cases[] = {
        {"book object", R"({"market":"0xabc","event_type":"book"})", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"book\",\"market\":"
         "\"0xabc\"}\r\n",
         true, false},
        {"array of price changes",
         R"([{"event_type":"price_change","p":"0.5"},{"event_type":"price_change","p":"0.6"}])",
         "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_change\","
         "\"p\":\"0.5\"}\r\n"
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_change\","
         "\"p\":\"0.6\"}\r\n",
         true, true},
        {"mixed array on user", R"([1,{"a":2}])", "user",
         "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"payload\":1}\r\n"
         "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"a\":2}\r\n"},
        {"not json", "PONG?", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":\"PONG?\"}\r\n"},
        {"own _channel replaced", R"({"_channel":"x","_stream":"y","z":1})", "user",
         "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"z\":1}\r\n"},
        {"concatenated objects are not json", R"({"a":1}{"b":2})", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":\"{\\\"a\\\":1}{"
         "\\\"b\\\":2}\"}\r\n"},
        {"Book is not book", R"({"event_type":"Book"})", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"Book\"}\r\n"},
        {"trailing space in event type", R"({"event_type":"price_change "})", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_change "
         "\"}\r\n"},
        {"empty array", "[]", "user", ""},
        {"white space around", " \t\r\n\"x\"\n ", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":\"x\"}\r\n"},
        {"numbers",
         R"({"a":1.50,"b":-0.25,"c":18446744073709551615,"d":-9223372036854775808,"e":1e2})",
         "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"a\":1.5,\"b\":-0.25,"
         "\"c\":18446744073709551615,\"d\":-9223372036854775808,\"e\":100.0}\r\n"},
        {"integer beyond 64 bits reads as a double", R"([18446744073709551616])", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":18446744073709551616.0}"
         "\r\n"},
        {"nested keys sorted, upper case first, last duplicate kept",
         R"({"z":{"b":1,"B":2,"a":[{"y":1,"x":2}]},"k":1,"k":2})", "market",
         "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"k\":2,\"z\":{\"B\":2,\"a\":[{\"x\":"
         "2,\"y\":1}],\"b\":1}}\r\n"},
        {"escapes and non-ascii", "{\"t\":\"q\\\"b\\\\n\\n\\u0001\\u00e9\xe2\x82\xac\"}", "user",
         "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"t\":"
         "\"q\\\"b\\\\n\\n\\u0001\xc3\xa9\xe2\x82\xac\"}\r\n"},
        {"128 levels are json", deep128, "market",
         [&] {
             // The outer array gives frames: its one element is 127 levels deep.
             return "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"payload\":" +
                    nested(127) + "}\r\n";
         }()},
        {"129 levels are not json", deep129, "market", wrapped129},
    };
    for (const auto& c : cases) {
        // A new batch per case, so `escaped` and raw_size describe this one message.
        StreamBatch b(async::SteadyTime{});
        bool high = false;
        stream_batch_append_message(b, c.received, c.channel, &high);
        // `escaped` lacks the surrounding quotes; with them added it must equal the literal Json
        // writes for the plain text.
        EXPECT_EQ("\"" + b.escaped + "\"", Json(c.expected).dump()) << c.name;
        // raw_size counts bytes before escaping: the "\r\n" that ends a frame adds 2 here but
        // takes 4 characters in `escaped`.
        EXPECT_EQ(b.raw_size, c.expected.size()) << c.name;
        auto r = stream_frame_text(c.received, c.channel);
        EXPECT_EQ(r.text, c.expected) << c.name;
        EXPECT_EQ(r.market_event, c.market) << c.name;
        EXPECT_EQ(r.incremental_event, c.incremental) << c.name;
    }
}

TEST(StreamFrameText, MarketEventClassification) {
    // Each pair is market_event, then incremental_event. The type must be a string value of the
    // key "event_type": the number 1 and the bare array element "book" set nothing. Over an array
    // the flags add up, so one matching element is enough, wherever it stands.
    const std::pair<const char*, std::pair<bool, bool>> cases[] = {
        {R"({"event_type":"book"})", {true, false}},
        {R"({"event_type":"price_change"})", {true, true}},
        {R"({"event_type":"last_trade_price"})", {true, true}},
        {R"({"event_type":"tick_size_change"})", {true, true}},
        {R"({"event_type":"best_bid_ask"})", {true, true}},
        {R"({"event_type":"trade"})", {false, false}},
        {R"({"event_type":1})", {false, false}},
        {R"(["book"])", {false, false}},
        {R"([{"event_type":"book"},{"event_type":"x"}])", {true, false}},
        {R"([{"event_type":"x"},{"event_type":"best_bid_ask"}])", {true, true}},
    };
    for (const auto& [text, flags] : cases) {
        auto r = stream_frame_text(text, "market");
        EXPECT_EQ(r.market_event, flags.first) << text;
        EXPECT_EQ(r.incremental_event, flags.second) << text;
    }
}

TEST(StreamBatch, HighWaterMarkAtExactly64KiB) {
    StreamBatch b(async::SteadyTime{});
    // One byte short of the mark: 65535 against 65536. An x needs no escaping, so raw and escaped
    // sizes are equal here.
    EXPECT_FALSE(stream_batch_append(b, std::string(65535, 'x')));
    // 65535 + 1 = 65536 already counts as reached, so the comparison includes the mark itself.
    EXPECT_TRUE(stream_batch_append(b, "x"));
    // A fresh batch is due one flush interval after the time it was created with, and has its
    // buffer reserved before the first append.
    StreamBatch c(async::SteadyTime{});
    EXPECT_EQ(c.flush_due, async::SteadyTime{} + std::chrono::milliseconds(16));
    EXPECT_GE(c.escaped.capacity(), 8192u);
}


// A window that shows no books gets the trades, order and error frames of a message, in their
// order and in the same text as the full batch carries; the flags still tell of every frame.
TEST(StreamBatch, EssentialFramesOnly) {
    // The flags and the filter judge separately. In the mixed message the upper-case
    // "LAST_TRADE_PRICE" is kept as a trade, yet it does not count as an incremental event; market
    // is true there because of the books that are dropped.
    const struct {
        const char* name;
        std::string received;
        std::vector<std::string> kept;  // the frames of the full text that stay
        bool market;
        bool incremental;
    } cases[] = {
        {"a book alone", R"({"event_type":"book","asset_id":"1","bids":[],"asks":[]})", {}, true,
         false},
        {"a price change alone",
         R"({"event_type":"price_change","market":"0xa","price_changes":[{"asset_id":"1"}]})", {},
         true, true},
        {"a trade alone", R"({"event_type":"last_trade_price","asset_id":"1","price":"0.5"})",
         {R"({"event_type":"last_trade_price","asset_id":"1","price":"0.5"})"}, true, true},
        {"books and a trade in one message",
         R"([{"event_type":"book","asset_id":"1"},{"event_type":"LAST_TRADE_PRICE","asset_id":"1"},{"event_type":"book","asset_id":"2"}])",
         {R"({"event_type":"LAST_TRADE_PRICE","asset_id":"1"})"}, true, false},
        {"an error notice", R"({"errorCode":"E1","message":"bad"})",
         {R"({"errorCode":"E1","message":"bad"})"}, false, false},
        {"a closed connection", R"({"connectionClosed":true})", {R"({"connectionClosed":true})"},
         false, false},
        {"an order snapshot", R"({"type":"order_snapshot","orders":[]})",
         {R"({"type":"order_snapshot","orders":[]})"}, false, false},
        {"text that is not json", "not json at all", {}, false, false},
    };
    for (const auto& c : cases) {
        std::string expected;
        // The kept frames go one by one through the full path, which adds the tags and the line
        // end, so the filtered batch must match that text in both form and order.
        for (const auto& k : c.kept) expected += stream_frame_text(k, "market").text;
        StreamBatch b(async::SteadyTime{});
        // Starts as true so that the check below proves the call writes false, rather than leaving
        // the variable alone.
        bool high = true;
        auto f = stream_batch_append_essential(b, c.received, "market", &high);
        EXPECT_FALSE(high) << c.name;
        EXPECT_EQ(b.raw_size, expected.size()) << c.name;
        EXPECT_EQ("\"" + b.escaped + "\"", Json(expected).dump()) << c.name;
        EXPECT_EQ(f.market_event, c.market) << c.name;
        EXPECT_EQ(f.incremental_event, c.incremental) << c.name;
    }
    // The high-water mark is told as for the full batch.
    StreamBatch b(async::SteadyTime{});
    bool high = false;
    // The padding alone is 65536 bytes, so this single trade passes the mark whatever its keys and
    // tags add.
    const std::string big = R"({"event_type":"last_trade_price","pad":")" +
                            std::string(StreamBatch::kHighWaterMark, 'x') + R"("})";
    stream_batch_append_essential(b, big, "market", &high);
    EXPECT_TRUE(high);
}
// A float-free corpus, written by us and by Python's json module: the bytes must agree.
class Corpus {
  public:
    // A fixed seed repeats the same random sequence, so a failing input can be produced again.
    explicit Corpus(unsigned seed) : rng_(seed) {}
    std::string value(int depth) {
        // Kinds 5 and 6 are arrays and objects. From depth 5 on only kinds 0 to 4 can be picked,
        // so recursion ends with at most five containers inside each other, far below the frame
        // depth limit.
        int kind = pick(depth > 4 ? 5 : 7);
        switch (kind) {
            case 0:
                return "null";
            case 1:
                return pick(2) ? "true" : "false";
            case 2:
                // The remainder is 0 to 2000000, which gives integers from -1000000 to 1000000.
                return std::to_string(static_cast<long long>(rng_() % 2000001) - 1000000);
            case 3:
                // Setting the top bit gives values from 2^63 up, which fit an unsigned 64-bit
                // integer but not a signed one.
                return std::to_string(static_cast<unsigned long long>(rng_()) | (1ull << 63));
            case 4:
                return text();
            case 5: {
                std::string s = "[";
                int n = pick(4);
                for (int i = 0; i < n; ++i) s += (i ? "," : "") + value(depth + 1);
                return s + "]";
            }
            default: {
                std::string s = "{";
                int n = pick(5);
                // Keys come from the same small set of parts as values, so an object may repeat a
                // key or have an empty one. Python's reader keeps the last duplicate, and the
                // frame text must do the same.
                for (int i = 0; i < n; ++i)
                    s += std::string(i ? "," : "") + text() + ":" + value(depth + 1);
                return s + "}";
            }
        }
    }

  private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string text() {
        static const char* parts[] = {"a",
                                      "B",
                                      "_c",
                                      "event_type",
                                      "\\\"",
                                      "\\\\",
                                      "\\n",
                                      "\\t",
                                      "\\u0007",
                                      "\\u001f",
                                      "\xc3\xa9",
                                      "\xe2\x82\xac",
                                      "\xf0\x9f\x98\x80",
                                      " ",
                                      "/",
                                      "\\u00ff",
                                      "0x12"};
        std::string s = "\"";
        int n = pick(4);
        // The 17 must stay equal to the number of entries in `parts`; a larger value would read
        // past the array.
        for (int i = 0; i < n; ++i) s += parts[pick(17)];
        return s + "\"";
    }
    std::mt19937_64 rng_;
};

TEST(StreamFrameText, AgreesWithPythonJsonOnFloatFreeCorpus) {
    Corpus corpus(7);
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; ++i) inputs.push_back(corpus.value(0));
    // The process id keeps test processes that run at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("qv-frames-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the file, so everything is written out before Python opens it.
        std::ofstream in(dir / "in.txt", std::ios::binary);
        for (auto& s : inputs) in << s << "\n";
    }
    // The reference builds frames by the same rules: tags overwrite an object's own, other values
    // are wrapped as "payload", and a list gives one frame per element. newline="" stops Python
    // from translating the "\r\n". The extra "\n" after each input marks where its frames end, so
    // an empty list still leaves one line.
    const char* script = R"PY(
import json, sys
out = open(sys.argv[2], "w", encoding="utf-8", newline="")
def frame(v):
    if isinstance(v, dict):
        v["_channel"] = "market"; v["_stream"] = "polymarket"
    else:
        v = {"_channel": "market", "_stream": "polymarket", "payload": v}
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\r\n"
for line in open(sys.argv[1], encoding="utf-8"):
    v = json.loads(line)
    out.write("".join(frame(e) for e in v) if isinstance(v, list) else frame(v))
    out.write("\n")
)PY";
    {
        std::ofstream py(dir / "ref.py");
        py << script;
    }
    std::string cmd = "python3 " + (dir / "ref.py").string() + " " + (dir / "in.txt").string() +
                      " " + (dir / "out.txt").string();
    // Needs python3 on the path. A failed run ends the test here, before the directory is removed.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream ref(dir / "out.txt", std::ios::binary);
    std::stringstream all;
    all << ref.rdbuf();
    std::string expected_all = all.str();
    std::string ours_all;
    // Adds the same "\n" after each input as the script does, so the two texts line up.
    for (auto& s : inputs) ours_all += stream_frame_text(s, "market").text + "\n";
    EXPECT_EQ(ours_all, expected_all);
    // The batch keeps the same text in its payload form: the body of one JSON string.
    for (auto& in : inputs) {
        // Random text exercises the escaping twice over: a quote already escaped inside a frame is
        // escaped again in the batch.
        StreamBatch b(async::SteadyTime{});
        bool high = false;
        stream_batch_append_message(b, in, "market", &high);
        std::string text = stream_frame_text(in, "market").text;
        ASSERT_EQ("\"" + b.escaped + "\"", Json(text).dump()) << in;
        ASSERT_EQ(b.raw_size, text.size()) << in;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::stream
