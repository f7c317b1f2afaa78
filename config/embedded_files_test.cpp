/*
 * Runs the lookup, decompression and hash lists against a small table generated from a fixture
 * folder. Expected values come from the original files on disk and from the brotli and openssl
 * tools, so the embedded data is checked against something other than the code that produced it.
 */
#include "config/embedded_files.h"

#include "config/nonce_tokens.h"
#include "config/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qv::config {
// Declared inside qv::config but outside the unnamed namespace, because the generated source
// defines the table there with external linkage.
extern const EmbeddedTable qv_fixture_files;
namespace {

const std::string kDist = QV_FIXTURE_DIST;

EmbeddedFiles fixture() { return EmbeddedFiles(qv_fixture_files); }

TEST(EmbeddedFiles, EveryKeyFindsItsBytesAndNothingElseMatches) {
    auto files = fixture();
    EXPECT_EQ(files.size(), 10u);
    for (const auto& key : files.keys()) {
        auto body = files.get(key);
        ASSERT_TRUE(body.has_value()) << key;
        // HTML bodies may have gained nonce tokens when embedded, so they need not equal the file
        // on disk.
        if (key.ends_with(".html")) continue;
        EXPECT_EQ(*body, test::read_file(kDist + key)) << key;
    }
    // Near misses: a shortened name, different case, a folder, a trailing slash, an empty key. The
    // last passes its length of 13 so that the null byte and the x after it stay in the key.
    for (std::string missing : {std::string("/index.htm"), std::string("/Index.html"),
                                std::string("/assets"), std::string("/assets/entry.js/"),
                                std::string(""), std::string("/"),
                                std::string("/index.html\0x", 13)}) {
        EXPECT_FALSE(files.get(missing).has_value()) << missing;
    }
    // A key without its leading slash is given one.
    EXPECT_TRUE(files.get("icon.svg").has_value());
}

TEST(EmbeddedFiles, BrotliToolDecompressesEveryBody) {
    auto files = fixture();
    std::string blob_dir = ::testing::TempDir();
    for (std::size_t i = 0; i < qv_fixture_files.entry_count; ++i) {
        const auto& e = qv_fixture_files.entries[i];
        std::string packed(reinterpret_cast<const char*>(qv_fixture_files.blob + e.offset), e.size);
        // The process id keeps parallel runs apart; entries within one run reuse the same file.
        std::string path = blob_dir + "/body-" + std::to_string(::getpid()) + ".br";
        {
            // The inner block closes the stream, so the data is written out before the tool reads
            // it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << packed;
        }
        EXPECT_EQ(test::run("brotli -d -c '" + path + "'"), *files.get(e.key)) << e.key;
    }
}

TEST(EmbeddedFiles, PagesCarryTheStyleNonceTokenOnEveryStyleElement) {
    auto files = fixture();
    auto radar = *files.get("/radar.html");
    EXPECT_NE(radar.find(std::string("<style nonce=\"") + kStyleNonceToken + "\">"),
              std::string::npos);
    auto index = *files.get("/index.html");
    // No token was inserted into this page, so its body must match the source byte for byte.
    EXPECT_EQ(index.find(kStyleNonceToken), std::string::npos);
    EXPECT_EQ(index, test::read_file(kDist + "/index.html"));
}

TEST(EmbeddedFiles, ScriptHashesEqualOpensslsAndPagesAddTheirInlineScripts) {
    auto files = fixture();
    // A key that is not a page with inline scripts yields the global hashes alone, in sorted key
    // order.
    auto global = files.csp_hashes("/assets/chunk.js");
    std::vector<std::string> expected;
    for (const char* js : {"/assets/chunk.js", "/assets/entry.js", "/radar-frame/widget-host.js"}) {
        expected.push_back(test::openssl_hash_source(kDist + js));
    }
    ASSERT_EQ(global.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(global[i].source, expected[i]);
        // A 32-byte digest is 44 characters in Base64; the opening quote with sha256- adds 8 and
        // the closing quote 1, giving 53.
        EXPECT_EQ(global[i].source.size(), 53u);
    }

    auto index = files.csp_hashes("/index.html");
    // Three global hashes come first, so the page's own inline hash sits at index 3.
    ASSERT_EQ(index.size(), 4u);
    // The inline script's text, white space included, between its tags.
    std::string inline_text = "\n      document.title = \"inline\";\n    ";
    std::string path = ::testing::TempDir() + "/inline.js";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << inline_text;
    }
    EXPECT_EQ(index[3].source, test::openssl_hash_source(path));
    // radar.html has the same inline script, so the same hash; the frame page has none.
    EXPECT_EQ(files.csp_hashes("radar.html").back().source, index[3].source);
    EXPECT_EQ(files.csp_hashes("/radar-frame.html").size(), 3u);
}

}  // namespace
}  // namespace qv::config
