// The shared corpus of venue messages through `stream_frame_text`: the frame text each message
// becomes is kept beside the corpus, so the page's frame reader is tested on exactly this text.
// QV_WRITE_GOLDENS=1 rewrites the kept text instead of checking it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "src/stream/frame_text.h"

namespace qv::stream {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StreamCorpus, FrameTextOfEveryCorpusMessageMatchesTheKeptText) {
    const std::string dir = QV_CORPUS_DIR;
    const auto messages = nlohmann::json::parse(read_file(dir + "/messages.json"));
    ASSERT_TRUE(messages.is_array());
    ASSERT_FALSE(messages.empty());

    nlohmann::json frames = nlohmann::json::array();
    for (const auto& m : messages) {
        const auto out = stream_frame_text(m.at("received").get<std::string>(),
                                           m.at("channel").get<std::string>());
        frames.push_back({{"name", m.at("name")},
                          {"channel", m.at("channel")},
                          {"text", out.text},
                          {"marketEvent", out.market_event},
                          {"incrementalEvent", out.incremental_event}});
    }

    const std::string kept_path = dir + "/frames.json";
    const char* write = std::getenv("QV_WRITE_GOLDENS");
    if (write && std::string(write) == "1") {
        std::ofstream out(kept_path, std::ios::binary | std::ios::trunc);
        out << "[\n";
        for (std::size_t i = 0; i < frames.size(); ++i)
            out << "  " << frames[i].dump() << (i + 1 < frames.size() ? ",\n" : "\n");
        out << "]\n";
        GTEST_SKIP() << "wrote " << kept_path;
    }
    const auto kept = nlohmann::json::parse(read_file(kept_path));
    ASSERT_EQ(kept.size(), frames.size())
        << "the kept text is out of date: rerun with QV_WRITE_GOLDENS=1";
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(kept[i], frames[i]) << "corpus message " << frames[i]["name"];
}

}  // namespace
}  // namespace qv::stream
