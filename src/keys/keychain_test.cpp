// The keychain commands against a real Secret Service. scripts/with-keyring provides a private,
// unlocked gnome-keyring; outside it these tests skip, so they never touch a user's own keyring.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/app/test_support.h"
#include "src/keys/keys.h"

namespace qv::keys {
namespace {

const std::string kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string kAddress = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

bool inside_private_keyring() {
    const char* w = std::getenv("QV_WITH_KEYRING");
    return w && *w;
}

std::string sh(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// What another program sees: secret-tool knows only the two attributes.
std::string lookup(const char* account) {
    return sh(std::string("secret-tool lookup service ") + kKeychainService + " account " +
              account + " 2>/dev/null");
}

struct Keyring : ::testing::Test {
    app::testing::AppFixture f;

    void SetUp() override {
        if (!inside_private_keyring()) GTEST_SKIP() << "run inside scripts/with-keyring";
        ASSERT_TRUE(keychain::secret_service_available()) << "no Secret Service on the session bus";
        // Every test starts from a clean keyring (the restart child reads what its parent left) and
        // a cache that has read nothing yet, as at start. The one-shot clean-up of the older item
        // runs inline so that it cannot race the test's own use of that item.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.rfind("DISABLED_", 0) != 0)
            sh(std::string("secret-tool clear service ") + kKeychainService + " account " +
               kSecretsAccount + " 2>/dev/null");
        f.state.put(std::make_shared<SignerState>());
        f.state.put(std::make_shared<SecretsCache>(keychain::make_secret_service_store(),
                                                   [](std::function<void()> task) { task(); }));
        f.host.add_window("main");
    }
    CommandResult call(const std::string& command, Json args = Json::object()) {
        auto r = f.call("main", command, std::move(args));
        return r ? std::move(*r) : CommandResult(make_error("no answer"));
    }
};

TEST_F(Keyring, SavedKeyIsExactlyTheBundleTextInTheItem) {
    auto r = call("keychain_save_pk", {{"privateKey", " " + kKey + " "}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(lookup(kSecretsAccount), R"({"pk":")" + kKey + R"("})");
    ASSERT_TRUE(call("quorvellan_session_set", {{"token", "tok"}}).ok());
    EXPECT_EQ(lookup(kSecretsAccount), R"({"pk":")" + kKey + R"(","session":"tok"})");
}

TEST_F(Keyring, ClearingTheKeyRemovesItAndTheOlderItem) {
    ASSERT_TRUE(call("keychain_save_pk", {{"privateKey", kKey}}).ok());
    ASSERT_TRUE(call("aux_slot_set", {{"value", "bearer"}}).ok());
    int rc = -1;
    sh(std::string("printf %s 0xold | secret-tool store --label=old service ") + kKeychainService +
           " account " + kLegacyPkAccount,
       &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(lookup(kLegacyPkAccount), "0xold");

    auto r = call("keychain_clear_pk");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(lookup(kSecretsAccount), R"({"poly_token":"bearer"})");
    EXPECT_EQ(lookup(kLegacyPkAccount), "");
    ASSERT_TRUE(call("aux_slot_clear").ok());
    EXPECT_EQ(lookup(kSecretsAccount), "");  // an empty bundle deletes the item
}

// The second half of the restart test, run by it in a fresh process.
TEST_F(Keyring, DISABLED_ChildReadsTheStoredItemBack) {
    auto address = call("keychain_pk_address");
    ASSERT_TRUE(address.ok()) << address.error();
    EXPECT_EQ(*address, kAddress);
    EXPECT_EQ(call("quorvellan_session_get").value(), "kept");
    EXPECT_EQ(call("signer_load_from_keychain").value(), kAddress);
}

TEST_F(Keyring, ARestartedProgramReadsTheItemBack) {
    ASSERT_TRUE(call("keychain_save_pk", {{"privateKey", kKey}}).ok());
    ASSERT_TRUE(call("quorvellan_session_set", {{"token", "kept"}}).ok());
    int rc = -1;
    const std::string out =
        sh("/proc/" + std::to_string(getpid()) +
               "/exe --gtest_also_run_disabled_tests "
               "--gtest_filter=Keyring.DISABLED_ChildReadsTheStoredItemBack 2>&1",
           &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Run by the test below in a process whose session bus does not exist.
TEST(NoKeyring, DISABLED_CommandsFailWithTheKeychainError) {
    app::testing::AppFixture f;
    f.state.put(std::make_shared<SignerState>());
    f.state.put(std::make_shared<SecretsCache>(keychain::make_secret_service_store(),
                                               [](std::function<void()> task) { task(); }));
    f.host.add_window("main");
    for (auto [command, args] :
         std::vector<std::pair<const char*, Json>>{{"keychain_save_pk", {{"privateKey", kKey}}},
                                                   {"quorvellan_session_get", Json::object()},
                                                   {"signer_load_from_keychain", Json::object()}}) {
        auto r = f.call("main", command, args);
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->ok()) << command;
        EXPECT_EQ(r->error().rfind("Keychain open failed: ", 0), 0u)
            << command << ": " << r->error();
    }
    EXPECT_EQ(f.call("main", "aux_slot_status")->value(), Json({{"present", false}}));
}

TEST_F(Keyring, WithoutASecretServiceCommandsFailAndNothingIsWrittenToFiles) {
    char dir[] = "/tmp/qv-nokeyring.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int rc = -1;
    const std::string out =
        sh(std::string("env DBUS_SESSION_BUS_ADDRESS=unix:path=") + dir +
               "/no-bus XDG_DATA_HOME=" + dir + " XDG_CONFIG_HOME=" + dir + " HOME=" + dir +
               " /proc/" + std::to_string(getpid()) +
               "/exe --gtest_also_run_disabled_tests "
               "--gtest_filter=NoKeyring.DISABLED_CommandsFailWithTheKeychainError 2>&1",
           &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(sh(std::string("find ") + dir + " -mindepth 1"), "");
    sh(std::string("rm -rf ") + dir);
}

}  // namespace
}  // namespace qv::keys
