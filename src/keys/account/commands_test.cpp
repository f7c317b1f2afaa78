// The account API row as the dispatcher runs it: argument errors first, then the main-window guard.
#include <gtest/gtest.h>

#include "src/app/test_support.h"
#include "src/keys/account/account_api.h"

namespace qv::app {
namespace {

using testing::AppFixture;

// Each call isolates one check by leaving the rest of the request acceptable up to that point.
TEST(AccountCommand, arguments_then_guard_then_allow_check) {
    AppFixture f;
    f.host.add_window("main");
    // This window shows the app's own page and is still refused: the page alone does not make it
    // the main window.
    f.host.add_window("m1:::marketView", "app://localhost/index.html#/marketView");
    const std::string url = std::string(account::ACCOUNT_API_BASE) + "/me";

    EXPECT_EQ(f.call("m1:::marketView", "quorvellan_api_request", {{"method", "GET"}, {"url", url}})
                  ->error(),
              "Restricted to main window");
    // The same window that was refused above now gets the argument error, which shows that the
    // headers are read before the guard runs.
    EXPECT_EQ(
        f.call("m1:::marketView", "quorvellan_api_request",
               {{"method", "GET"}, {"url", url}, {"headers", {{"Accept", true}}}})
            ->error(),
        "invalid args `headers` for command `quorvellan_api_request`: expected a string, found a "
        "boolean");
    // The main window passes the guard, so the URL check is what answers here.
    EXPECT_EQ(
        f.call("main", "quorvellan_api_request", {{"method", "GET"}, {"url", "https://evil.test/"}})
            ->error(),
        std::string(account::kRefusedUrlPrefix) + "https://evil.test/");
    EXPECT_EQ(
        f.call("main", "quorvellan_api_request", {{"method", "GET"}, {"url", url}, {"body", 1}})
            ->error(),
        "invalid args `body` for command `quorvellan_api_request`: expected a string, found a "
        "number 1");
}

}  // namespace
}  // namespace qv::app
