/*
 * Runs one table of addresses through the top-frame rule and the frame rule, so that each row pins
 * both answers for the same address.
 */
#include "platform/shell/navigation.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(Navigation, TopFrameStaysOnTheAppsOwnOrigin) {
    // The two answers differ only where an inner frame may show more than the window itself: https
    // pages and "about:srcdoc".
    struct Case {
        const char* uri;
        bool top;
        bool frame;
    } cases[] = {
        {"app://localhost/", true, true},
        {"app://localhost/index.html#/my-bets", true, true},
        {"app://localhost", true, true},
        {"app://localhost?x=1", true, true},
        {"app://localhost/radar-frame.html?widget=x", true, true},
        {"app://localhost.evil/", false, false},
        {"app://localhost@evil/", false, false},
        {"app://localhostx/", false, false},
        {"http://127.0.0.1:8080/", false, false},
        {"http://localhost/index.html", false, false},
        {"https://embed.polymarket.com/market", false, true},
        {"about:blank", false, false},
        {"about:srcdoc", false, true},
        {"data:text/html,<p>x</p>", false, false},
        {"blob:app://localhost/0b4c", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // The address is printed on failure to tell which row broke, and EXPECT lets the remaining
        // rows run.
        EXPECT_EQ(top_frame_may_show(c.uri), c.top) << c.uri;
        EXPECT_EQ(frame_may_show(c.uri), c.frame) << c.uri;
    }
}

}  // namespace
}  // namespace qv::shell
