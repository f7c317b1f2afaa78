/*
 * Exercises the secrets bundle as JSON text, the rules for wallet relayer keys and addresses, and
 * the cache that ties a bundle to a keychain. The text tests compare the serialiser with literal
 * strings and with a second writer built on nlohmann, then parse the result back. The cache tests
 * share a fixture over an in-memory keychain: some helpers go through the cache under its lock,
 * others look at or replace the stored item directly. That split lets a test tell what the process
 * remembers from what the keychain holds.
 */
#include "src/keys/secrets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/keychain/memory_store.h"

namespace qv::keys {
namespace {

using keychain::MemoryKeychain;
using Op = MemoryKeychain::Op;

// A failed serialisation records a non-fatal failure and yields an empty string, which cannot pass
// for a real result: even a bundle without fields gives "{}".
std::string text_of(const SecretsBundle& b) {
    auto t = serialize_secrets_bundle(b);
    EXPECT_TRUE(t.ok()) << t.error();
    return t ? std::string(t->begin(), t->end()) : std::string();
}

std::string addr(int i) {
    // 43 bytes hold "0x", 40 digits and the terminating zero. The number is padded with zeros and
    // its letters are lower case, so addr(10) ends in "0a".
    char buf[43];
    std::snprintf(buf, sizeof buf, "0x%040x", i);
    return buf;
}

// nlohmann's compact writer, with the members in insertion order, is the reference form.
std::string reference_text(const SecretsBundle& b) {
    // Starting from an explicit object matters for a bundle without fields: a default-constructed
    // json value would dump as "null", not "{}".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (b.pk) j["pk"] = *b.pk;
    if (b.session) j["session"] = *b.session;
    if (b.refresh) j["refresh"] = *b.refresh;
    if (b.poly_token) j["poly_token"] = *b.poly_token;
    if (b.relayer_key) j["relayer_key"] = *b.relayer_key;
    if (!b.relayer_keys.empty()) {
        // The reference is to the array inside j, so the entries pushed below land in the document
        // itself.
        auto& list = j["relayer_keys"] = nlohmann::ordered_json::array();
        for (const auto& e : b.relayer_keys)
            list.push_back({{"address", e.address}, {"key", e.key}});
    }
    return j.dump();
}

TEST(SecretsBundleText, WritesCompactJsonInFieldOrderLikeTheReference) {
    std::vector<SecretsBundle> cases(5);
    cases[1].poly_token = "tok";
    cases[2].relayer_keys.clear();
    cases[2].session = "s";
    cases[3].relayer_keys = {{addr(1), "k1"}, {addr(2), "k2"}};
    cases[3].relayer_key = "legacy";
    cases[3].poly_token = "p";
    cases[3].refresh = "r";
    cases[3].session = "s";
    cases[3].pk = "0xab";
    // Mixes characters that need escaping with ones that stay raw: DEL, the non-ASCII letters and
    // the slash. The space after \x1f is needed, because a hex escape takes every hex digit that
    // follows and would swallow the "de" of "del".
    cases[4].session = "quote\" back\\ nl\n tab\t ctl\x01\x1f del\x7f é € 😀 /";
    EXPECT_EQ(text_of(cases[0]), "{}");
    EXPECT_EQ(text_of(cases[1]), R"({"poly_token":"tok"})");
    EXPECT_EQ(text_of(cases[2]), R"({"session":"s"})");
    EXPECT_EQ(
        text_of(cases[3]),
        R"({"pk":"0xab","session":"s","refresh":"r","poly_token":"p","relayer_key":"legacy",)"
        R"("relayer_keys":[{"address":"0x0000000000000000000000000000000000000001","key":"k1"},)"
        R"({"address":"0x0000000000000000000000000000000000000002","key":"k2"}]})");
    for (const auto& b : cases) {
        EXPECT_EQ(text_of(b), reference_text(b));
        // The round trip also proves that absent fields come back absent, not as empty strings.
        EXPECT_EQ(parse_secrets_bundle(text_of(b)).value(), b);
    }
    SecretsBundle bad;
    // The byte 0xFF cannot occur in UTF-8, so the serialiser has to refuse it.
    bad.refresh = "\xff";
    EXPECT_FALSE(serialize_secrets_bundle(bad).ok());
}

TEST(SecretsBundleText, ReadsStrictlyAndAnyDeviationIsAnError) {
    SecretsBundle full;
    full.pk = "0xab";
    full.relayer_keys = {{addr(1), "k"}};
    SecretsBundle session_only;
    session_only.session = "é😀";
    // A nullopt expectation means the text must be refused. The accepted texts show the tolerance:
    // members in any order, unknown members skipped whatever their nesting, and null read as
    // absent for pk and refresh. Null is refused for relayer_keys and for an entry's key, and a
    // skipped member must still be valid JSON, as {"x":01} shows.
    const std::pair<const char*, std::optional<SecretsBundle>> cases[] = {
        {R"({"pk":"0xab","relayer_keys":[{"address":"0x0000000000000000000000000000000000000001","key":"k"}]})",
         full},
        {R"( { "relayer_keys" : [ { "extra":[1,{"a":null}], "key":"k", "address":"0x0000000000000000000000000000000000000001" } ], "pk":"0xab", "seventh":{"x":[true,false,-1.5e3]} } )",
         full},
        {R"({"session":"\u00e9\ud83d\ude00"})", session_only},
        {R"({"session":"é😀","pk":null,"refresh":null})", session_only},
        {R"({"relayer_keys":[]})", SecretsBundle{}},
        {"{}", SecretsBundle{}},
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {R"({"pk":"0xab")", std::nullopt},               // cut off
        {R"({"pk":"0xab","pk":"0xcd"})", std::nullopt},  // a key twice
        {R"({"pk":"0xab"}x)", std::nullopt},             // characters after the object
        {R"({"pk":"0xab"}{})", std::nullopt},
        {R"({"pk":1})", std::nullopt},
        {R"({"pk":"a",})", std::nullopt},
        {R"({"relayer_keys":null})", std::nullopt},
        {R"({"relayer_keys":{}})", std::nullopt},
        {R"({"relayer_keys":[{"address":"a"}]})", std::nullopt},
        {R"({"relayer_keys":[{"address":"a","key":"k","key":"j"}]})", std::nullopt},
        {R"({"relayer_keys":[{"address":"a","key":null}]})", std::nullopt},
        {R"({"session":"\ud83d"})", std::nullopt},  // lone surrogate
        {R"({"session":"a\qb"})", std::nullopt},
        {"{\"session\":\"a\nb\"}", std::nullopt},  // raw control character
        {"{\"session\":\"\xff\"}", std::nullopt},
        {R"({"x":01})", std::nullopt},
        {R"(["pk"])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_secrets_bundle(text);
        if (want) {
            // Fatal on purpose, because the next line dereferences got.
            ASSERT_TRUE(got.ok()) << text;
            EXPECT_EQ(*got, *want) << text;
        } else {
            EXPECT_FALSE(got.ok()) << text;
        }
    }
}

TEST(SecretsBundleText, MeasuresInUtf16CodeUnits) {
    SecretsBundle b;
    b.session = "aé€😀";  // 1 + 1 + 1 + 2 units
    // The frame {"session":""} is 14 units long and the content adds 5, so 19 in all. Counting
    // UTF-8 bytes would give 10 for the content instead.
    EXPECT_EQ(measure_secrets_bundle(b).value(), std::string(R"({"session":""})").size() + 5);
}

TEST(RelayerWalletKeys, ReplaceMovesToTheEndAndTheListKeepsTheNewestEight) {
    SecretsBundle b;
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(set_relayer_wallet_key(b, addr(i), "k" + std::to_string(i)).ok());
    // Storing wallet 1 again removes its old entry and appends the new one, turning 1, 2, 3 into
    // 2, 3, 1. Age in the list therefore counts from the last write.
    ASSERT_TRUE(set_relayer_wallet_key(b, addr(1), "k1b").ok());
    EXPECT_EQ(b.relayer_keys,
              (std::vector<WalletRelayerKey>{{addr(2), "k2"}, {addr(3), "k3"}, {addr(1), "k1b"}}));
    // Wallets 4 to 9 make nine entries, one over the cap. Wallet 2 is at the front and goes;
    // wallet 1 stays because its replacement moved it back.
    for (int i = 4; i <= 9; ++i)
        ASSERT_TRUE(set_relayer_wallet_key(b, addr(i), "k" + std::to_string(i)).ok());
    ASSERT_EQ(b.relayer_keys.size(), kRelayerKeysMax);
    EXPECT_EQ(b.relayer_keys.front().address, addr(3));  // the ninth wallet pushed out the oldest
    EXPECT_EQ(b.relayer_keys.back().address, addr(9));

    b.relayer_key = "same";
    ASSERT_TRUE(set_relayer_wallet_key(b, addr(10), "other").ok());
    EXPECT_EQ(b.relayer_key, "same");
    ASSERT_TRUE(set_relayer_wallet_key(b, addr(11), "same").ok());
    EXPECT_FALSE(b.relayer_key.has_value());  // a wallet key equal to the legacy one clears it
}

TEST(RelayerWalletKeys, SizeLimitDropsOldestKeysOrRefusesOneThatCannotFit) {
    SecretsBundle b;
    // With this session and one 200-character key the text takes 1197 units. A second entry adds
    // 265 and a comma, giving 1463, over the limit of 1280, so wallet 1's key is dropped.
    b.session = std::string(900, 's');
    const std::string key(200, 'k');
    ASSERT_TRUE(set_relayer_wallet_key(b, addr(1), key).ok());
    ASSERT_TRUE(set_relayer_wallet_key(b, addr(2), key).ok());
    EXPECT_EQ(b.relayer_keys, (std::vector<WalletRelayerKey>{{addr(2), key}}));
    EXPECT_LE(measure_secrets_bundle(b).value(), kSecretsBundleLimit);

    // Now even the new key alone would need 1497 units. Dropping older keys cannot make room, so
    // the call must fail.
    b.session = std::string(1200, 's');
    EXPECT_EQ(set_relayer_wallet_key(b, addr(3), key).error(), kErrNoRoom);
}

// The store is declared before the cache because members are initialised in that order and the
// cache's initialiser uses it.
struct CacheFixture : ::testing::Test {
    std::shared_ptr<MemoryKeychain> store = std::make_shared<MemoryKeychain>();
    int cleanups = 0;
    // The legacy clean-up runs inline, so the test sees its effect at once.
    SecretsCache cache{store, [this](std::function<void()> task) {
                           ++cleanups;
                           task();
                       }};

    // Bypasses the cache and its lock, so it can be called while a guard is held and does not
    // count as a read.
    std::optional<std::string> item() const {
        return store->peek(kKeychainService, kSecretsAccount);
    }
    void put_item(std::string v) { store->put(kKeychainService, kSecretsAccount, std::move(v)); }

    // One guard covers the load, the change and the save. The change stays in the cache even when
    // the save fails. The mutex is not recursive, so neither this nor snapshot() may be called
    // while the test holds a guard on the same cache.
    Status change(const std::function<void(SecretsBundle&)>& fn) {
        auto g = lock_secrets_cache(cache);
        if (!g) return std::move(g).take_error();
        auto b = load_secrets_bundle(*g);
        if (!b) return std::move(b).take_error();
        fn(**b);
        return save_secrets_bundle(*g);
    }
    // The copy is made before the guard lets go. Errors are not checked, so use it only where lock
    // and load are expected to succeed.
    SecretsBundle snapshot() {
        auto g = lock_secrets_cache(cache);
        return **load_secrets_bundle(*g);
    }
};

TEST_F(CacheFixture, ReadsTheItemOnceWritesOnlyPresentFieldsAndDeletesWhenEmpty) {
    store->put(kKeychainService, kLegacyPkAccount, "0xold");
    ASSERT_TRUE(change([](SecretsBundle& b) { b.poly_token = "t"; }).ok());
    EXPECT_EQ(item(), R"({"poly_token":"t"})");
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(store->peek(kKeychainService, kLegacyPkAccount).has_value());

    // The cache is already loaded and does not notice this write. The next save replaces it,
    // keeping the token from the first change.
    put_item(R"({"session":"changed by another program"})");
    ASSERT_TRUE(change([](SecretsBundle& b) { b.session = "mine"; }).ok());
    EXPECT_EQ(item(), R"({"session":"mine","poly_token":"t"})");
    EXPECT_EQ(store->count(Op::Read), 1);
    EXPECT_EQ(cleanups, 1);

    ASSERT_TRUE(change([](SecretsBundle& b) { b.wipe_all(); }).ok());
    EXPECT_FALSE(item().has_value());
    ASSERT_TRUE(change([](SecretsBundle&) {}).ok());  // deleting a missing item is fine
}

TEST_F(CacheFixture, UnreadableOrUnknownContentLoadsAsWhatCanBeRead) {
    int notices = 0;
    cache.on_unreadable_item([&] { ++notices; });
    put_item(R"({"pk":"0xab","pk":"0xab"})");
    EXPECT_EQ(snapshot(), SecretsBundle{});
    // Served from the cache, so it must not raise a second notice.
    EXPECT_EQ(snapshot(), SecretsBundle{});
    EXPECT_TRUE(cache.loaded_unreadable());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(item(), R"({"pk":"0xab","pk":"0xab"})");  // kept until the next save

    // A second cache is needed because the first has loaded and would not read the new item. Its
    // spawner drops the clean-up task.
    SecretsCache other(store, [](std::function<void()>) {});
    put_item(R"({"seventh":1,"session":"s"})");
    auto g = lock_secrets_cache(other);
    auto b = load_secrets_bundle(*g);
    EXPECT_EQ((*b)->session, "s");
    // The unknown member passed the load but has no place in the bundle, so saving loses it.
    ASSERT_TRUE(save_secrets_bundle(*g).ok());
    EXPECT_EQ(item(), R"({"session":"s"})");
}

TEST_F(CacheFixture, KeychainFailuresAreReportedWithTheirTexts) {
    // An injected failure lasts until it is cleared with nullopt.
    store->fail(Op::Open, "no bus");
    EXPECT_EQ(change([](SecretsBundle&) {}).error(), "Keychain open failed: no bus");
    store->fail(Op::Open, std::nullopt);
    store->fail(Op::Read, "locked");
    EXPECT_EQ(change([](SecretsBundle&) {}).error(), "Keychain read failed: locked");
    store->fail(Op::Read, std::nullopt);  // a failed load leaves the cache unloaded: it reads again
    put_item(R"({"session":"s"})");

    store->fail(Op::Write, "denied");
    EXPECT_EQ(change([](SecretsBundle& b) { b.session = "new"; }).error(),
              "Keychain write failed: denied");
    EXPECT_EQ(item(), R"({"session":"s"})");
    EXPECT_EQ(snapshot().session, "new");  // the process goes on with the new value
    // Writes still fail here too, but an emptied bundle is deleted rather than written, so the
    // removal error is the one reported.
    store->fail(Op::Remove, "denied");
    EXPECT_EQ(change([](SecretsBundle& b) { b.wipe_all(); }).error(),
              "Keychain clear failed: denied");
    store->fail(Op::Write, std::nullopt);
    // Writes work again, so this error comes from serialising. Only the prefix is compared,
    // leaving the detail after it free.
    EXPECT_EQ(change([](SecretsBundle& b) { b.refresh = "\xff"; })
                  .error()
                  .rfind("Secrets bundle serialize failed: ", 0),
              0u);
}

TEST_F(CacheFixture, SaveDropsOldestWalletKeysUntilTheBundleFits) {
    // Each entry takes 215 units and the rest 432. Four entries with their commas make 1295, over
    // 1280; three make 1079, so wallets 1 and 2 are dropped.
    ASSERT_TRUE(change([](SecretsBundle& b) {
                    for (int i = 1; i <= 5; ++i)
                        b.relayer_keys.push_back({addr(i), std::string(150, 'k')});
                    b.session = std::string(400, 's');
                }).ok());
    // Read from the cache, which shows that the save trims the in-memory list as well as the
    // stored text.
    auto kept = snapshot().relayer_keys;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().address, addr(3));
    EXPECT_LE(item()->size(), kSecretsBundleLimit);

    // When even the bundle without wallet keys is too long, the rule stands aside.
    ASSERT_TRUE(change([](SecretsBundle& b) { b.session = std::string(1300, 's'); }).ok());
    // The session alone already serialises to 1314 units, so dropping keys could not help and all
    // three stay.
    EXPECT_EQ(snapshot().relayer_keys.size(), 3u);
}

TEST_F(CacheFixture, AnExceptionWhileLockedPoisonsTheCache) {
    try {
        // The guard is destroyed while the exception unwinds the stack, and that is what poisons
        // the cache.
        auto g = lock_secrets_cache(cache);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock_secrets_cache(cache).error(), kErrCachePoisoned);
    EXPECT_EQ(secrets_get_pk(cache).error(), kErrCachePoisoned);
    // This getter has no way to return an error, so a poisoned cache looks like a missing token.
    EXPECT_FALSE(secrets_get_poly_token(cache).has_value());
}

TEST_F(CacheFixture, RefreshCookieIsStoredReadAndClearedForTheAccountApi) {
    EXPECT_FALSE(secrets_get_refresh(cache).has_value());
    ASSERT_TRUE(secrets_store_refresh(cache, "r1").ok());
    EXPECT_EQ(secrets_get_refresh(cache), "r1");
    EXPECT_EQ(item(), R"({"refresh":"r1"})");
    EXPECT_FALSE(secrets_store_refresh(cache, "r2\xff").ok());  // would block every later save
    EXPECT_EQ(secrets_get_refresh(cache), "r1");
    ASSERT_TRUE(secrets_store_refresh(cache, "").ok());  // an empty value clears it
    EXPECT_FALSE(secrets_get_refresh(cache).has_value());
    // The cookie was the only field, so clearing it deletes the whole item.
    EXPECT_FALSE(item().has_value());
    ASSERT_TRUE(change([](SecretsBundle& b) { b.session = "s"; }).ok());
    EXPECT_EQ(secrets_get_session(cache).value(), "s");
}

TEST(WalletAddress, NormalisesAndChecksTheSignedInWallet) {
    const std::string lower = "0x" + std::string(40, 'a');
    EXPECT_EQ(parse_wallet_address("  0X" + std::string(40, 'A') + "\n"), lower);
    EXPECT_FALSE(parse_wallet_address("0x" + std::string(41, 'a')));
    EXPECT_FALSE(parse_wallet_address("0x" + std::string(39, 'a')));
    EXPECT_FALSE(parse_wallet_address("0x" + std::string(39, 'a') + "g"));
    // The right length, but without the "0x" prefix.
    EXPECT_FALSE(parse_wallet_address(std::string(42, 'a')));
    EXPECT_EQ(check_signed_in_wallet(lower, "0x" + std::string(40, 'A')).value(), lower);
    EXPECT_EQ(check_signed_in_wallet(std::nullopt, lower).error(), kErrNotSignedInWallet);
    EXPECT_EQ(check_signed_in_wallet(addr(1), lower).error(), kErrNotSignedInWallet);
    // The form of the address is checked first, so a malformed one gets its own error even when
    // nobody is signed in.
    EXPECT_EQ(check_signed_in_wallet(std::nullopt, "0x12").error(), kErrNotWalletAddress);
}

}  // namespace
}  // namespace qv::keys
