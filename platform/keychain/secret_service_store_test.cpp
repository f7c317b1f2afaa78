// Runs against a real Secret Service (scripts/with-keyring starts an unlocked gnome-keyring).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keychain/keychain.h"

namespace qv::keychain {
namespace {

constexpr const char* kService = "com.quorvellan.polymarket.test";

// Asks the secret-tool program, a separate process, for the item and returns all it prints. The
// exit status is not looked at: an item that isn't found and a command that could not be started
// both give an empty string.
std::string secret_tool_lookup(const std::string& account) {
    std::string cmd = std::string("secret-tool lookup service ") + kService + " account " + account;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!secret_service_available()) {
            // Inside scripts/with-keyring a missing service is a failure, elsewhere a skip.
            if (const char* w = std::getenv("QV_WITH_KEYRING"); w && *w)
                FAIL() << "no Secret Service on the session bus";
            // GTEST_SKIP() returns from SetUp(), and googletest then leaves out the test body, so
            // store_ is never used while null.
            GTEST_SKIP() << "no Secret Service on the session bus";
        }
        store_ = make_secret_service_store();
    }
    std::shared_ptr<KeychainStore> store_;
};

TEST_F(SecretServiceStoreTest, StoresInTheDefaultCollectionByServiceAndAccount) {
    auto e = store_->open(kService, "roundtrip");
    ASSERT_TRUE(e.ok()) << e.error();
    (void)(*e)->remove();

    // The remove() above clears an item left by an interrupted run; its result is ignored because
    // true and false both mean that nothing is stored now.
    auto none = (*e)->read();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    const std::string value = "{\"pk\":\"0x01\",\"note\":\"ünïcode\"}";
    ASSERT_TRUE((*e)->write("first").ok());
    auto w = (*e)->write(value);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(secret_tool_lookup("roundtrip"), value);

    // Reading through a new entry shows that the value comes from the service and not from the
    // entry that wrote it.
    auto again = store_->open(kService, "roundtrip");
    ASSERT_TRUE(again.ok());
    auto read = (*again)->read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->value_or(""), value);

    EXPECT_EQ((*again)->remove().value(), true);
    EXPECT_EQ((*again)->remove().value(), false);
    EXPECT_EQ(secret_tool_lookup("roundtrip"), "");
}

}  // namespace
}  // namespace qv::keychain
