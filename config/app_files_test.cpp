// The program's own embedded table against the dist/ folder it was built from, checked with
// the brotli and openssl command-line tools.
#include "config/embedded_files.h"

#include "config/nonce_tokens.h"
#include "config/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include <unistd.h>

namespace qv::config {
extern const EmbeddedTable qv_app_files;
namespace {

namespace fs = std::filesystem;
const fs::path kDist = QV_APP_DIST;

// Lists the folder in the form of the table's keys: a leading slash, then the relative path with
// forward slashes. Directory iteration has no fixed order, so the list is sorted for comparison.
std::vector<std::string> dist_keys() {
    std::vector<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(kDist)) {
        if (e.is_regular_file()) keys.push_back("/" + fs::relative(e.path(), kDist).generic_string());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// dist/'s HTML with the style-nonce attribute the build adds to every <style> element.
std::string with_style_nonces(std::string html) {
    const std::string nonced = std::string("<style nonce=\"") + kStyleNonceToken + "\"";
    // The search resumes after the inserted text, which itself begins with "<style"; resuming at
    // the same place would match it again without end.
    for (std::size_t at = 0; (at = html.find("<style", at)) != std::string::npos; at += nonced.size()) {
        html.replace(at, 6, nonced);
    }
    return html;
}

TEST(AppFiles, EveryFileOfDistIsEmbeddedWithItsExactBytes) {
    const auto& files = app_embedded_files();
    auto keys = dist_keys();
    ASSERT_FALSE(keys.empty());
    auto embedded = files.keys();
    std::sort(embedded.begin(), embedded.end());
    // Comparing the sorted lists whole catches a missing file, an extra one and a repeated key
    // alike.
    EXPECT_EQ(embedded, keys);
    for (const auto& key : keys) {
        auto body = files.get(key);
        ASSERT_TRUE(body.has_value()) << key;
        // The leading slash has to go: joining a path that starts with one would discard kDist and
        // read from the file system root.
        std::string raw = test::read_file((kDist / key.substr(1)).string());
        EXPECT_EQ(*body, key.ends_with(".html") ? with_style_nonces(raw) : raw) << key;
    }
}

TEST(AppFiles, BuildOutputsAreNamedByEightLowerCaseHexDigits) {
    const std::regex asset_name("/assets/[0-9a-f]{8}\\.[a-z0-9]+");
    std::size_t assets = 0;
    for (const auto& key : app_embedded_files().keys()) {
        if (!key.starts_with("/assets/")) continue;
        ++assets;
        EXPECT_TRUE(std::regex_match(key, asset_name)) << key;
    }
    // Without this, a table with no assets would pass because the loop checked nothing.
    EXPECT_GT(assets, 0u);
}

TEST(AppFiles, BrotliToolDecompressesEveryBody) {
    const auto& files = app_embedded_files();
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    const std::string path =
        ::testing::TempDir() + "/app-body-" + std::to_string(::getpid()) + ".br";
    for (std::size_t i = 0; i < qv_app_files.entry_count; ++i) {
        const auto& e = qv_app_files.entries[i];
        {
            // The stream lives in its own block so that it is flushed and closed before the tool
            // opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(qv_app_files.blob + e.offset),
                      static_cast<std::streamsize>(e.size));
        }
        EXPECT_EQ(test::run("brotli -d -c '" + path + "'"), *files.get(e.key)) << e.key;
    }
}

TEST(AppFiles, ScriptHashesAreOpensslsOfEveryScriptAndInlineScript) {
    const auto& files = app_embedded_files();
    std::set<std::string> expected_global;
    for (const auto& key : dist_keys()) {
        if (key.ends_with(".js")) expected_global.insert(test::openssl_hash_source((kDist / key.substr(1)).string()));
    }
    std::set<std::string> global;
    // The hash list ends with a null pointer. Both sides are sets, so two scripts with equal
    // contents count once.
    for (const char* const* h = qv_app_files.global_script_hashes; *h; ++h) global.insert(*h);
    EXPECT_EQ(global, expected_global);

    // Each page adds the hashes of its inline scripts, their text exactly as between the tags.
    const std::regex inline_script("<script>([\\s\\S]*?)</script>");
    for (const char* page : {"/index.html", "/radar.html"}) {
        std::string html = test::read_file((kDist / (page + 1)).string());
        std::set<std::string> expected;
        // The pattern matches only tags without attributes, so a script with a src is skipped.
        // [\s\S] also spans line breaks, and the lazy repeat ends at the first closing tag.
        for (std::sregex_iterator it(html.begin(), html.end(), inline_script), end; it != end; ++it) {
            const std::string path =
                ::testing::TempDir() + "/inline-" + std::to_string(::getpid()) + ".js";
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << (*it)[1].str();
            }
            expected.insert(test::openssl_hash_source(path));
        }
        // A page whose inline scripts were not found would otherwise pass with nothing compared.
        ASSERT_FALSE(expected.empty()) << page;
        std::set<std::string> sources;
        for (const auto& h : files.csp_hashes(page)) {
            if (h.kind == HashEntry::Kind::Script) sources.insert(h.source);
        }
        // Checked in one direction only: the page's sources may hold further script hashes, but
        // each inline script's hash must be among them.
        for (const auto& e : expected) EXPECT_TRUE(sources.count(e)) << page << " lacks " << e;
    }
}

}  // namespace
}  // namespace qv::config
