// The signer, keychain, session and relayer-key commands as the windows reach them: through the
// command table, with their caller checks, over a keychain in memory.
#include <gtest/gtest.h>

#include "platform/keychain/memory_store.h"
#include "src/app/guards.h"
#include "src/app/test_support.h"
#include "src/keys/keys.h"

namespace qv::keys {
namespace {

using keychain::MemoryKeychain;
using Op = MemoryKeychain::Op;

const std::string kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// The address the signer reports for kKey, in lower case; the tests compare it with answers as
// exact text.
const std::string kAddress = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
// Well formed (0x and 40 hex digits) but not the address of kKey, so it gets past the form check
// and fails only on ownership.
const std::string kOther = "0x" + std::string(40, '1');
const std::string kDigest = "0x" + std::string(64, '2');
const char* kMarket = "1.234:::marketView";

// Each test gets a fresh keychain, signer and cache. The store and the signer are shared pointers,
// so a test can inspect or break them directly while the commands use the same objects.
struct Commands : ::testing::Test {
    app::testing::AppFixture f;
    std::shared_ptr<MemoryKeychain> store = std::make_shared<MemoryKeychain>();
    std::shared_ptr<SignerState> signer = std::make_shared<SignerState>();

    Commands() {
        f.state.put(signer);
        // The second argument runs each task it is given at once on the calling thread, so work
        // the cache hands off is finished before the command returns.
        f.state.put(std::make_shared<SecretsCache>(store, [](std::function<void()> t) { t(); }));
        f.host.add_window("main");
        f.host.add_window(kMarket);
        f.host.add_window("radar-1");
        f.host.add_window("foreign", "https://example.com/index.html");
    }

    // A command that gives no answer is recorded as a failure and turned into an error, so the
    // helpers below can read a result without checking again.
    CommandResult call(const std::string& label, const std::string& command,
                       Json args = Json::object()) {
        auto r = f.call(label, command, std::move(args));
        EXPECT_TRUE(r.has_value()) << command;
        return r ? std::move(*r) : CommandResult(make_error("no answer"));
    }
    // Returns null after a failure, so the test goes on. The streamed r.error() is evaluated only
    // when the expectation fails, never on a successful result.
    Json ok(const std::string& command, Json args = Json::object(),
            const std::string& label = "main") {
        auto r = call(label, command, std::move(args));
        EXPECT_TRUE(r.ok()) << command << ": " << r.error();
        return r.ok() ? *r : Json();
    }
    std::string err(const std::string& command, Json args = Json::object(),
                    const std::string& label = "main") {
        auto r = call(label, command, std::move(args));
        EXPECT_FALSE(r.ok()) << command << " answered " << (r.ok() ? r->dump() : "");
        return r.ok() ? std::string() : r.error();
    }
    // Reads the stored bundle text straight from the keychain, past the cache, so it shows what
    // was saved and not what is held in memory.
    std::optional<std::string> item() const {
        return store->peek(kKeychainService, kSecretsAccount);
    }
};

// Who may call what. "main" shows the app's page, so does the market window and the stats window;
// the "foreign" window shows another site's page.
TEST_F(Commands, EveryCommandAppliesItsCallerCheck) {
    const std::string main = app::kRestrictedToMain, stats = app::kStatsRefusal,
                      sign_stats = app::kSigningStatsRefusal, page = app::kSigningPageRefusal;
    struct Row {
        const char* command;
        Json args;
        std::string market, radar, foreign;  // "" = passes the check
    };
    const Json addr = {{"address", kAddress}};
    // A row gives the refusal expected from the market, stats and foreign windows, in that order;
    // the main window is expected to pass throughout.
    const Row rows[] = {
        {"signer_load", {{"privateKey", kKey}}, main, main, main},
        {"signer_load_from_keychain", {}, main, main, main},
        {"signer_address", {}, "", stats, ""},
        {"signer_clear", {}, main, main, main},
        {"signer_preview_address", {{"privateKey", kKey}}, main, main, main},
        {"signer_sign_hash", {{"digestHex", kDigest}}, "", sign_stats, page},
        {"signer_sign_personal_message", {{"messageHex", "0x68"}}, "", sign_stats, page},
        {"signer_sign_stats", {}, "", stats, ""},
        {"keychain_save_pk", {{"privateKey", kKey}}, main, main, main},
        {"keychain_clear_pk", {}, main, main, main},
        {"keychain_pk_address", {}, main, main, main},
        {"quorvellan_session_get", {}, main, main, main},
        {"quorvellan_session_set", {{"token", "t"}}, main, main, main},
        {"quorvellan_session_clear", {}, main, main, main},
        {"quorvellan_refresh_cookie_clear", {}, main, main, main},
        {"aux_slot_set", {{"value", "v"}}, main, main, main},
        {"aux_slot_status", {}, main, main, main},
        {"aux_slot_clear", {}, main, main, main},
        {"relayer_key_get", {}, "", stats, page},
        {"relayer_key_set", {{"value", "k"}}, main, main, main},
        {"relayer_key_clear", {}, main, main, main},
        {"relayer_wallet_key_get", addr, "", stats, page},
        {"relayer_wallet_key_set", {{"address", kAddress}, {"value", "k"}}, main, main, main},
        {"relayer_wallet_key_clear", addr, main, main, main},
        {"relayer_wallet_key_adopt", addr, main, main, main},
    };
    for (const auto& row : rows) {
        const std::pair<std::string, std::string> callers[] = {
            {"main", ""}, {kMarket, row.market}, {"radar-1", row.radar}, {"foreign", row.foreign}};
        for (const auto& [label, refusal] : callers) {
            // Loaded again before each call because a passing signer_clear empties the signer, and
            // later rows such as signer_sign_hash or the wallet-key commands need a key to
            // succeed.
            ASSERT_TRUE(signer_load(*signer, kKey).ok());
            // Rows written with {} hold a null Json, which becomes an empty object here so that
            // the command still gets an argument object.
            Json args = row.args.is_null() ? Json::object() : row.args;
            auto r = call(label, row.command, args);
            if (refusal.empty()) {
                EXPECT_TRUE(r.ok()) << row.command << " from " << label << ": " << r.error();
            } else {
                // The word "passed" stands in for the error of a call that got through, so the
                // comparison fails with readable text and error() is not called on a success.
                EXPECT_EQ(r.ok() ? std::string("passed") : r.error(), refusal)
                    << row.command << " from " << label;
            }
        }
    }
    // The 26th command answers false to a stats window instead of refusing it.
    EXPECT_EQ(ok("signer_is_loaded", {}, "radar-1"), false);
    // The key from the last pass of the loop is still loaded, so the false above comes from the
    // caller and not from an empty signer.
    EXPECT_EQ(ok("signer_is_loaded", {}, kMarket), true);
    EXPECT_EQ(ok("signer_is_loaded", {}, "foreign"), true);
    // Arguments are read before the check.
    EXPECT_NE(err("signer_sign_hash", {}, "radar-1").find("digestHex"), std::string::npos);
    // The main window on a foreign page is no longer the main window.
    f.host.set_url("main", "https://example.com/");
    EXPECT_EQ(err("keychain_clear_pk"), main);
}

TEST_F(Commands, SignerCommandsLoadSignAndReport) {
    EXPECT_EQ(ok("signer_is_loaded"), false);
    EXPECT_EQ(err("signer_address"), kErrNoSigner);
    EXPECT_EQ(err("signer_load", {{"privateKey", "0x12"}}), kErrInvalidLength);
    // Spaces and line breaks around the key are trimmed, and the answer is the address of the
    // loaded key.
    EXPECT_EQ(ok("signer_load", {{"privateKey", " " + kKey + "\n"}}), kAddress);
    EXPECT_EQ(ok("signer_address"), kAddress);
    // The counter is shared by the whole process and other tests sign too, so only the difference
    // is compared.
    const auto before = ok("signer_sign_stats")["count"].get<std::uint64_t>();
    const Json sig = ok("signer_sign_hash", {{"digestHex", kDigest}}, kMarket);
    // 65 signature bytes give 130 hex digits, and the 0x prefix makes 132.
    EXPECT_EQ(sig.get<std::string>().size(), 132u);
    // The prefix is optional, and signing the same digest with the same key gives the same
    // signature, so both answers must be equal.
    EXPECT_EQ(ok("signer_sign_hash", {{"digestHex", kDigest.substr(2)}}), sig);
    // Two successful hash signings were made, one from the market window and one from main.
    EXPECT_EQ(ok("signer_sign_stats")["count"], before + 2);
    EXPECT_EQ(err("signer_sign_hash", {{"digestHex", "0x123"}}), kErrDigestHex);
    EXPECT_EQ(err("signer_sign_personal_message", {{"messageHex", "0xz1"}}), kErrMessageHex);
    // An empty message is valid input: it decodes to no bytes and is still signed.
    EXPECT_EQ(ok("signer_sign_personal_message", {{"messageHex", "0x"}}).get<std::string>().size(),
              132u);
    // Clearing twice checks that clearing an empty signer also succeeds.
    EXPECT_TRUE(ok("signer_clear").is_null());
    EXPECT_TRUE(ok("signer_clear").is_null());
    EXPECT_EQ(err("signer_sign_hash", {{"digestHex", kDigest}}), kErrNoSigner);
    EXPECT_EQ(err("signer_load", {{"privateKey", 5}}).find("privateKey") != std::string::npos,
              true);
}

TEST_F(Commands, StoredKeyLoadsPreviewsAndClears) {
    // A key present only under the legacy account is not used: both reads below answer null.
    store->put(kKeychainService, kLegacyPkAccount, "0xold");
    EXPECT_TRUE(ok("signer_load_from_keychain").is_null());
    EXPECT_TRUE(ok("keychain_pk_address").is_null());
    EXPECT_EQ(err("keychain_save_pk", {{"privateKey", "  "}}), kErrEmptyPk);
    // The cut at 65 characters plus "g" keeps the length at 66, so only the digit check can refuse
    // it. The next line drops the prefix and fails on length, with 64 characters.
    EXPECT_EQ(err("keychain_save_pk", {{"privateKey", kKey.substr(0, 65) + "g"}}), kErrMalformedPk);
    EXPECT_EQ(err("keychain_save_pk", {{"privateKey", kKey.substr(2)}}), kErrMalformedPk);
    EXPECT_FALSE(item().has_value());

    ASSERT_TRUE(ok("keychain_save_pk", {{"privateKey", "  " + kKey + " "}}).is_null());
    // The key is saved without the surrounding spaces, and fields that are not set are left out of
    // the text.
    EXPECT_EQ(item(), R"({"pk":")" + kKey + R"("})");
    EXPECT_EQ(ok("keychain_pk_address"), kAddress);
    EXPECT_FALSE(signer->is_loaded());  // the address came without loading the key
    EXPECT_EQ(ok("signer_load_from_keychain"), kAddress);
    EXPECT_TRUE(signer->is_loaded());

    // A zero key is stored (its form is right) but does not load; the loaded key stays.
    ASSERT_TRUE(ok("keychain_save_pk", {{"privateKey", "0x" + std::string(64, '0')}}).is_null());
    EXPECT_EQ(err("signer_load_from_keychain"), kErrZeroKey);
    EXPECT_EQ(err("keychain_pk_address"), kErrZeroKey);
    EXPECT_EQ(ok("signer_address"), kAddress);

    EXPECT_FALSE(store->peek(kKeychainService, kLegacyPkAccount).has_value());  // one-shot clean-up
    // Put back after the earlier clean-up, so the clear command itself has to delete it.
    store->put(kKeychainService, kLegacyPkAccount, "0xold");
    EXPECT_TRUE(ok("keychain_clear_pk").is_null());
    EXPECT_FALSE(item().has_value());
    EXPECT_FALSE(store->peek(kKeychainService, kLegacyPkAccount).has_value());
    // With nothing stored it still deletes the legacy item, and writes nothing.
    store->put(kKeychainService, kLegacyPkAccount, "0xold");
    // Writes and removals are counted together because saving a bundle with nothing left in it
    // removes the item instead of writing it.
    const int writes = store->count(Op::Write) + store->count(Op::Remove);
    EXPECT_TRUE(ok("keychain_clear_pk").is_null());
    EXPECT_FALSE(store->peek(kKeychainService, kLegacyPkAccount).has_value());
    // The one extra operation is the removal of the legacy item; the bundle is not saved.
    EXPECT_EQ(store->count(Op::Write) + store->count(Op::Remove), writes + 1);
}

TEST_F(Commands, SessionAuxAndLegacyRelayerFields) {
    EXPECT_EQ(err("quorvellan_session_set", {{"token", " \t"}}), kErrEmptySession);
    EXPECT_EQ(err("aux_slot_set", {{"value", "\n"}}), kErrEmptyValue);
    EXPECT_TRUE(ok("quorvellan_session_get").is_null());
    ok("quorvellan_session_set", {{"token", " tok "}});
    EXPECT_EQ(ok("quorvellan_session_get"), "tok");
    ok("aux_slot_set", {{"value", "bearer"}});
    EXPECT_EQ(ok("aux_slot_status"), Json({{"present", true}}));
    // The status command tells only whether a value is present, so the value itself is checked
    // through the cache.
    EXPECT_EQ(secrets_get_poly_token(*f.state.get<SecretsCache>()), "bearer");
    ok("aux_slot_clear");
    EXPECT_EQ(ok("aux_slot_status"), Json({{"present", false}}));
    ASSERT_TRUE(secrets_store_refresh(*f.state.get<SecretsCache>(), "r").ok());
    ok("quorvellan_refresh_cookie_clear");
    // Clearing the refresh cookie leaves the session field in place.
    EXPECT_EQ(item(), R"({"session":"tok"})");
    ok("quorvellan_session_clear");
    // The session was the last field, so the whole keychain item goes with it.
    EXPECT_FALSE(item().has_value());

    const std::string k256(256, 'k');
    // The value is 258 characters with its spaces and exactly 256 once trimmed, which is the
    // longest accepted: the length is measured after trimming.
    EXPECT_TRUE(ok("relayer_key_set", {{"value", " " + k256 + " "}}).is_null());
    EXPECT_EQ(ok("relayer_key_get", {}, kMarket), k256);
    // One character too long, an inner space, an inner ideographic space outside ASCII, and a
    // blank value share one error.
    for (const std::string& bad :
         {std::string(257, 'k'), std::string("a b"), std::string("a\u3000b"), std::string("  ")})
        EXPECT_EQ(err("relayer_key_set", {{"value", bad}}), kErrBadRelayerKey) << bad;
    ok("relayer_key_clear");
    EXPECT_TRUE(ok("relayer_key_get").is_null());

    // A failed write is reported; the value stays in use for this run but not in the keychain.
    store->fail(Op::Write, "denied");
    EXPECT_EQ(err("quorvellan_session_set", {{"token", "t2"}}), "Keychain write failed: denied");
    EXPECT_EQ(ok("quorvellan_session_get"), "t2");
    EXPECT_FALSE(item().has_value());
}

TEST_F(Commands, AuxStatusReadsAsAbsentWhenTheKeychainCannotBeRead) {
    store->put(kKeychainService, kSecretsAccount, R"({"poly_token":"t"})");
    store->fail(Op::Read, "locked");
    // The two commands treat the same read failure differently: the status answers absent, the
    // session read returns the error.
    EXPECT_EQ(ok("aux_slot_status"), Json({{"present", false}}));
    EXPECT_EQ(err("quorvellan_session_get"), "Keychain read failed: locked");
    // Lifting the failure is enough for the next command to find the stored value, so a failed
    // load must not be remembered as an empty bundle.
    store->fail(Op::Read, std::nullopt);
    EXPECT_EQ(ok("aux_slot_status"), Json({{"present", true}}));
}

TEST_F(Commands, WalletKeysBelongToTheSignedInWalletOnly) {
    const Json mine = {{"address", kAddress}};
    // The address is well formed, but with no key loaded there is no signed-in wallet to match.
    EXPECT_EQ(err("relayer_wallet_key_get", mine), kErrNotSignedInWallet);  // no key loaded
    ok("signer_load", {{"privateKey", kKey}});
    EXPECT_EQ(err("relayer_wallet_key_get", {{"address", kOther}}), kErrNotSignedInWallet);
    EXPECT_EQ(err("relayer_wallet_key_get", {{"address", "0x12"}}), kErrNotWalletAddress);
    EXPECT_EQ(err("relayer_wallet_key_set", {{"address", kAddress}, {"value", "a b"}}),
              kErrBadRelayerKey);
    EXPECT_TRUE(ok("relayer_wallet_key_get", mine).is_null());

    std::string upper = kAddress;
    // The whole text is raised, including the x of the prefix. The cast is needed because toupper
    // is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Case and outer spaces do not matter in the argument; the entry is stored under the
    // lower-case address, which the lookup and the saved text below confirm.
    ok("relayer_wallet_key_set", {{"address", " " + upper + " "}, {"value", "wk"}});
    EXPECT_EQ(ok("relayer_wallet_key_get", mine), "wk");
    EXPECT_EQ(item(), R"({"relayer_keys":[{"address":")" + kAddress + R"(","key":"wk"}]})");
    ok("relayer_wallet_key_clear", mine);
    EXPECT_TRUE(ok("relayer_wallet_key_get", mine).is_null());
    EXPECT_FALSE(item().has_value());
    // The count is taken after the first clear, so a second clear that saved again would show up
    // as a difference.
    const int saves = store->count(Op::Write) + store->count(Op::Remove);
    EXPECT_TRUE(ok("relayer_wallet_key_clear", mine).is_null());  // nothing to clear: no save
    EXPECT_EQ(store->count(Op::Write) + store->count(Op::Remove), saves);

    // Adopting the legacy key: it becomes the wallet's key once, then there is nothing to adopt.
    EXPECT_EQ(ok("relayer_wallet_key_adopt", mine), false);
    ok("relayer_key_set", {{"value", "legacy"}});
    // True means that the legacy key moved: its own field is empty afterwards and the wallet's
    // entry holds "legacy".
    EXPECT_EQ(ok("relayer_wallet_key_adopt", mine), true);
    EXPECT_TRUE(ok("relayer_key_get").is_null());
    EXPECT_EQ(ok("relayer_wallet_key_get", mine), "legacy");
    EXPECT_EQ(ok("relayer_wallet_key_adopt", mine), false);
    // With a key already set for the wallet the legacy key is dropped, not adopted.
    ok("relayer_key_set", {{"value", "legacy2"}});
    EXPECT_EQ(ok("relayer_wallet_key_adopt", mine), false);
    EXPECT_TRUE(ok("relayer_key_get").is_null());
    EXPECT_EQ(ok("relayer_wallet_key_get", mine), "legacy");
}

TEST_F(Commands, FailedWalletKeyChangesLeaveTheBundleAsItWas) {
    const Json mine = {{"address", kAddress}};
    ok("signer_load", {{"privateKey", kKey}});
    ok("relayer_wallet_key_set", {{"address", kAddress}, {"value", "wk"}});
    // The legacy key is made equal to the value set below, so that command has to change both
    // relayer fields before its save fails.
    ok("relayer_key_set", {{"value", "wk2"}});
    const auto stored = item();
    // Copies the bundle under the lock and releases it on return, so the commands that follow can
    // lock the cache. The first star opens the result, the second follows the pointer into the
    // cache.
    auto bundle = [&] {
        auto g = lock_secrets_cache(*f.state.get<SecretsCache>());
        return **load_secrets_bundle(*g);
    };
    const SecretsBundle before = bundle();

    // The failure stays in force for the three commands below, and after each one the bundle in
    // memory must equal the earlier copy.
    store->fail(Op::Write, "denied");
    // Setting the wallet key to the legacy one would also have cleared the legacy field.
    EXPECT_EQ(err("relayer_wallet_key_set", {{"address", kAddress}, {"value", "wk2"}}),
              "Keychain write failed: denied");
    EXPECT_EQ(bundle(), before);
    EXPECT_EQ(err("relayer_wallet_key_clear", mine), "Keychain write failed: denied");
    EXPECT_EQ(bundle(), before);
    // The wallet already has a key, so this takes the branch that discards the legacy key; the
    // failed save must bring that key back.
    EXPECT_EQ(err("relayer_wallet_key_adopt", mine), "Keychain write failed: denied");
    EXPECT_EQ(bundle(), before);
    // The failed saves left the keychain text unchanged too.
    EXPECT_EQ(item(), stored);
}

TEST_F(Commands, SecretArgumentsAreWipedInTheCallOnceAnswered) {
    for (auto [command, key] :
         std::vector<std::pair<const char*, const char*>>{{"signer_load", "privateKey"},
                                                          {"keychain_save_pk", "privateKey"},
                                                          {"signer_preview_address", "privateKey"},
                                                          {"quorvellan_session_set", "token"},
                                                          {"relayer_key_set", "value"},
                                                          {"aux_slot_set", "value"}}) {
        // The invocation is built by hand because the test must look at its payload after the
        // answer.
        shell::Invocation inv;
        inv.command = command;
        // The same text suits each of these commands: it is a valid private key, and as a token or
        // relayer key it is 66 characters without spaces.
        inv.payload = Json{{key, kKey}};
        inv.caller = shell::Caller{"main"};
        std::optional<CommandResult> got;
        inv.reply = shell::Reply([&](CommandResult r) { got = std::move(r); });
        // The reply is expected before the handler returns, so got is read on the next line
        // without waiting.
        ASSERT_TRUE(app::invoke_handler(inv, f.ctx));
        ASSERT_TRUE(got && got->ok()) << command;
        // The argument keeps its name in the payload, but its text must now be empty.
        EXPECT_EQ(std::get<Json>(inv.payload)[key], "") << command;
    }
}

}  // namespace
}  // namespace qv::keys
