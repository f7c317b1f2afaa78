/*
 * Checks the built-in policy and its per-response form, using a counting nonce source so that the
 * expected page text and header can be written out exactly. The cases cover hashes, repeated
 * tokens, an empty base policy, a page with nothing to add and a failing nonce source.
 */
#include "config/csp.h"

#include "config/nonce_tokens.h"

#include <gtest/gtest.h>

namespace qv::config {
namespace {

// The lambda is mutable because it keeps the next number itself: counter(7) yields 7, then 8.
NonceSource counter(std::uint64_t start) {
    return [n = start]() mutable -> Result<std::uint64_t> { return n++; };
}

// The pointer refers into `map` and is null for an unknown name; the tests below dereference it
// directly, so they ask only for built-in directives.
const Directive* find(const std::vector<Directive>& map, std::string_view name) {
    for (const auto& d : map) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

TEST(Csp, BuiltInPolicyHasThirteenDirectivesAndTwentyThreeConnectSources) {
    const auto& policy = content_security_policy();
    EXPECT_EQ(policy.size(), 13u);
    EXPECT_EQ(find(policy, "connect-src")->sources.size(), 23u);
    EXPECT_EQ(find(policy, "object-src")->sources, std::vector<std::string>{"'none'"});
    EXPECT_EQ(find(policy, "script-src")->sources.front(), "'self'");
}

TEST(Csp, PageGetsHashesThenNoncesWithoutRepeatingSelf) {
    std::string page = std::string("<style nonce=\"") + kStyleNonceToken + "\"></style>";
    std::vector<HashEntry> hashes = {{HashEntry::Kind::Script, "'sha256-A'"},
                                     {HashEntry::Kind::Script, "'sha256-B'"}};
    auto served = apply_page_policy(content_security_policy(), page, hashes, counter(7));
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->text, "<style nonce=\"7\"></style>");
    // The page has no script token, so script-src gains the two hashes and no nonce.
    EXPECT_NE(served->policy.find("; script-src 'self' app://localhost 'wasm-unsafe-eval' "
                                  "https://widgets.sir.sportradar.com 'sha256-A' 'sha256-B'; "),
              std::string::npos);
    EXPECT_NE(served->policy.find("https://fonts.googleapis.com 'nonce-7'; worker-src"),
              std::string::npos);
    EXPECT_EQ(served->policy.find("'self' 'self'"), std::string::npos);
}

TEST(Csp, EveryTokenOccurrenceGetsItsOwnNonce) {
    std::string page = std::string(kScriptNonceToken) + "|" + kScriptNonceToken;
    // An empty base makes the header consist solely of what the page added.
    auto served = apply_page_policy({}, page, {}, counter(1));
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->text, "1|2");
    // A directive that was absent is created, with 'self' first.
    EXPECT_EQ(served->policy, "script-src 'self' 'nonce-1' 'nonce-2'");
}

TEST(Csp, PageWithoutTokensOrHashesKeepsThePolicyAsConfigured) {
    auto served = apply_page_policy(content_security_policy(), "<p>", {}, counter(1));
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->policy, serialize_policy(content_security_policy()));
}

TEST(Csp, NoRandomNumberMeansNoPage) {
    std::string page = kStyleNonceToken;
    // The token in the page matters: without one the source would not be called and could not
    // fail.
    auto served = apply_page_policy({}, page, {}, []() -> Result<std::uint64_t> {
        return make_error("no entropy");
    });
    EXPECT_FALSE(served.ok());
}

}  // namespace
}  // namespace qv::config
