/*
 * Keeps several credentials together as one JSON object in a single keychain item, with a decoded
 * copy cached in memory. A caller locks the cache, loads the bundle through the guard, edits it in
 * place and saves it through the same guard. Loading goes to the store while nothing is cached
 * yet; saving drops the oldest wallet keys if the text is too long, then writes the item, or
 * removes it when the bundle is empty. The writer fills a SecureChars buffer, and the strict
 * reader rejects malformed text as a whole and wipes the secret values it held temporarily.
 */
#include "src/keys/secrets.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/base/utf8.h"

namespace qv::keys {

// ---- bundle ----------------------------------------------------------------------------------

SecretsBundle::~SecretsBundle() { wipe_all(); }

// Each key is wiped before the list is cleared, since destroying a string does not overwrite its
// bytes. Addresses are just dropped.
void SecretsBundle::wipe_all() {
    wipe(pk);
    wipe(session);
    wipe(refresh);
    wipe(poly_token);
    wipe(relayer_key);
    for (auto& e : relayer_keys) wipe(e.key);
    relayer_keys.clear();
}

// A field counts as soon as it is present, even if its string is empty. save_secrets_bundle uses
// this to choose between writing the item and removing it.
bool SecretsBundle::has_content() const {
    return pk || session || refresh || poly_token || relayer_key || !relayer_keys.empty();
}

bool operator==(const WalletRelayerKey& a, const WalletRelayerKey& b) {
    return a.address == b.address && a.key == b.key;
}

// Wallet keys are compared in list order, so the same pairs in another order make the bundles
// unequal. The order matters because it decides which key is dropped first.
bool operator==(const SecretsBundle& a, const SecretsBundle& b) {
    return a.pk == b.pk && a.session == b.session && a.refresh == b.refresh &&
           a.poly_token == b.poly_token && a.relayer_key == b.relayer_key &&
           a.relayer_keys == b.relayer_keys;
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

// Copies the bytes without escaping, so it suits fixed JSON pieces and field names; stored values
// go through append_json_string.
void append(SecureChars& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Appends `s` as a JSON string: quotation mark, backslash and control characters escaped, every
// other character as UTF-8. Rejects bytes that are not well-formed UTF-8.
Status append_json_string(SecureChars& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // The loop header has no increment because the step varies: one byte for ASCII, the whole
    // sequence for anything longer.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    append(out, "\\\"");
                    break;
                case '\\':
                    append(out, "\\\\");
                    break;
                case '\b':
                    append(out, "\\b");
                    break;
                case '\f':
                    append(out, "\\f");
                    break;
                case '\n':
                    append(out, "\\n");
                    break;
                case '\r':
                    append(out, "\\r");
                    break;
                case '\t':
                    append(out, "\\t");
                    break;
                default:
                    if (b < 0x20) {
                        append(out, "\\u00");
                        out.push_back(kHex[b >> 4]);
                        out.push_back(kHex[b & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++i;
            continue;
        }
        const std::size_t len = utf8::sequence_at(s, i);
        if (len == 0) {
            char msg[64];
            // The message gives the byte's position within this one string and its value, but none
            // of the surrounding text. A stray 0xFF after three letters reads "invalid UTF-8 byte
            // at index 3: 0xFF".
            std::snprintf(msg, sizeof msg, "invalid UTF-8 byte at index %zu: 0x%02X", i, b);
            return make_error(msg);
        }
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i),
                   s.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
    }
    out.push_back('"');
    return {};
}

}  // namespace

// Absent fields are left out and the order is fixed, so equal bundles give identical text: a pk of
// "a" and a session of "b" become {"pk":"a","session":"b"}, and an empty bundle becomes {}. The
// one way to fail is a value that is not well-formed UTF-8.
Result<SecureChars> serialize_secrets_bundle(const SecretsBundle& bundle) {
    SecureChars out;
    out.reserve(128);
    out.push_back('{');
    bool first = true;
    // Writes the separating comma, the name and the colon. The shared flag lets the wallet list
    // below follow the text fields correctly whether or not one of them was written.
    auto key = [&](std::string_view name) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        append(out, name);
        append(out, "\":");
    };
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"pk", &bundle.pk},
        {"session", &bundle.session},
        {"refresh", &bundle.refresh},
        {"poly_token", &bundle.poly_token},
        {"relayer_key", &bundle.relayer_key},
    };
    for (const auto& [name, value] : fields) {
        if (!*value) continue;
        key(name);
        if (auto st = append_json_string(out, **value); !st) return std::move(st).take_error();
    }
    // An empty list writes no member at all, which the parser reads back as an empty list.
    if (!bundle.relayer_keys.empty()) {
        key("relayer_keys");
        out.push_back('[');
        for (std::size_t i = 0; i < bundle.relayer_keys.size(); ++i) {
            if (i) out.push_back(',');
            append(out, "{\"address\":");
            if (auto st = append_json_string(out, bundle.relayer_keys[i].address); !st)
                return std::move(st).take_error();
            append(out, ",\"key\":");
            if (auto st = append_json_string(out, bundle.relayer_keys[i].key); !st)
                return std::move(st).take_error();
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Result<std::size_t> measure_secrets_bundle(const SecretsBundle& bundle) {
    auto text = serialize_secrets_bundle(bundle);
    if (!text) return make_error("Secrets bundle serialize failed: " + text.error());
    std::size_t units = 0;
    for (char ch : *text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        units += b >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs in UTF-16
    }
    return units;  // the buffer's allocator wipes it on release
}

// ---- strict reading --------------------------------------------------------------------------

namespace {

// A cursor over JSON text that it does not own, so the text must outlive it. A failed eat, peek or
// literal has moved past white space at most, and the caller may try another form. A failed string
// or skip_value may stop halfway, so the parse has to be given up.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool at_end() {
        skip_ws();
        return i_ == s_.size();
    }
    void skip_ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool eat(char c) {
        skip_ws();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip_ws();
        return i_ < s_.size() && s_[i_] == c;
    }
    // Does not look at what follows the word: in "nullx" the null is accepted, and the x then
    // fails the caller's check for a comma or closing bracket.
    bool literal(std::string_view word) {
        skip_ws();
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Reads a JSON string into `out` (reserved up front so it never reallocates: the decoded
    // text is never longer than its source).
    bool string(std::string& out) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        // The decoded text is never longer than its source up to the closing quote.
        std::size_t end = i_;
        while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
        out.clear();
        // The scan above steps two bytes over a backslash and can overshoot when the text ends in
        // one, hence the min. For a quote, a, b and a final backslash, end reaches 5 in a text of
        // 4 bytes, and 3 bytes are reserved.
        out.reserve(std::min(end, s_.size()) - i_);
        while (i_ < s_.size()) {
            const auto b = static_cast<unsigned char>(s_[i_]);
            if (b == '"') {
                ++i_;
                return true;
            }
            // Raw control characters are not allowed inside a JSON string; the writer emits them
            // as escapes.
            if (b < 0x20) return false;
            if (b == '\\') {
                if (++i_ >= s_.size()) return false;
                const char e = s_[i_++];
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        char32_t c;
                        if (!hex4(c)) return false;
                        // A low surrogate may appear only as the second half of a pair, so one
                        // standing first is refused.
                        if (c >= 0xDC00 && c <= 0xDFFF) return false;
                        if (c >= 0xD800 && c <= 0xDBFF) {
                            char32_t lo;
                            if (s_.substr(i_, 2) != "\\u") return false;
                            i_ += 2;
                            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        put_utf8(out, c);
                        break;
                    }
                    default:
                        return false;
                }
                continue;
            }
            if (b < 0x80) {
                out += static_cast<char>(b);
                ++i_;
                continue;
            }
            const std::size_t n = utf8_len(i_);
            if (n == 0) return false;
            out.append(s_.substr(i_, n));
            i_ += n;
        }
        // The text ended before the closing quote. What was decoded so far is still in out, which
        // is why callers reading secret values wipe it on failure too.
        return false;
    }

    // Validates and skips any JSON value.
    bool skip_value(int depth = 0) {
        // Bounds the recursion, since each nested array or object uses another stack frame. The
        // outermost value has depth 0, so 129 nested arrays pass and a 130th is refused.
        if (depth > 128) return false;
        skip_ws();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') {
            // The string is decoded, not just stepped over, so that its escapes and UTF-8 are
            // checked as well. It is wiped because an unknown member may hold something secret.
            std::string tmp;
            bool ok = string(tmp);
            wipe(tmp);
            return ok;
        }
        if (c == '{') {
            ++i_;
            // The empty object is handled first because the loop demands a member each time round.
            // For the same reason {"a":1,} fails: after the comma a name must follow. Repeated
            // names are not checked in skipped objects.
            if (eat('}')) return true;
            do {
                std::string k;
                if (!string(k) || !eat(':') || !skip_value(depth + 1)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++i_;
            if (eat(']')) return true;
            do {
                if (!skip_value(depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

  private:
    // Takes exactly four hex digits of either case, shifting each one in from the right: 00e9
    // gives 0xE9.
    bool hex4(char32_t& out) {
        if (i_ + 4 > s_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            int v = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            out = (out << 4) | static_cast<char32_t>(v);
        }
        return true;
    }
    static void put_utf8(std::string& out, char32_t c) { utf8::append(out, c); }
    // Length of the well-formed UTF-8 sequence at `i`, or 0.
    std::size_t utf8_len(std::size_t i) const { return utf8::sequence_at(s_, i); }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    // Follows the JSON grammar without computing a value. At least one digit is needed before and
    // after the point and in the exponent, so "-", "1." and "1e" fail.
    bool number() {
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            // After a leading zero no further integer digit is taken. In 012 the cursor stops at
            // the 1, and the caller then fails to find a comma or closing bracket.
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    std::string_view s_;
    // Byte offset of the next unread character. It may equal the text's size but must not pass it,
    // because substr throws beyond that point.
    std::size_t i_ = 0;
};

// A text field: a string, or null for absent.
bool read_text_field(Reader& r, std::optional<std::string>& field) {
    if (r.literal("null")) {
        wipe(field);
        return true;
    }
    std::string v;
    if (!r.string(v)) {
        wipe(v);
        return false;
    }
    field = std::move(v);
    // Moving a short string can copy its characters instead of handing over a buffer, so the
    // source is wiped as well.
    wipe(v);
    return true;
}

// Reads an array of objects, each of which needs a string address and a string key; null is not
// accepted here. Other members are checked and skipped. Neither the form of an address nor the
// length of the list is checked. Entries read before a failure stay in out, and the caller's
// bundle wipes them when it is dropped.
bool read_relayer_keys(Reader& r, std::vector<WalletRelayerKey>& out) {
    if (!r.eat('[')) return false;
    if (r.eat(']')) return true;
    do {
        if (!r.eat('{')) return false;
        std::optional<std::string> address, key;
        bool ok = true;
        if (!r.peek('}')) {
            std::vector<std::string> seen;
            do {
                std::string name;
                if (!r.string(name) || !r.eat(':') ||
                    std::find(seen.begin(), seen.end(), name) != seen.end()) {
                    ok = false;
                    // Leaves just the member loop, so that the shared check below wipes a key
                    // already read before reporting failure.
                    break;
                }
                seen.push_back(name);
                std::string v;
                if (name == "address" || name == "key") {
                    if (!r.string(v)) {
                        wipe(v);
                        ok = false;
                        break;
                    }
                    (name == "address" ? address : key) = std::move(v);
                    wipe(v);
                } else if (!r.skip_value()) {
                    ok = false;
                    break;
                }
            } while (r.eat(','));
        }
        if (!ok || !r.eat('}') || !address || !key) {
            wipe(key);
            return false;
        }
        out.push_back(WalletRelayerKey{std::move(*address), std::move(*key)});
        wipe(key);
    } while (r.eat(','));
    return r.eat(']');
}

}  // namespace

// The text must be one object with nothing but white space around it. Members with unknown names
// must be valid JSON but are not kept, so a later save writes the item without them. The error is
// one fixed text that quotes nothing from the input.
Result<SecretsBundle> parse_secrets_bundle(std::string_view text) {
    Reader r(text);
    SecretsBundle b;  // wipes whatever it holds when a failure drops it
    auto fail = [] { return make_error("not a secrets bundle"); };
    if (!r.eat('{')) return fail();
    if (!r.peek('}')) {
        std::vector<std::string> seen;
        do {
            std::string name;
            if (!r.string(name) || !r.eat(':')) return fail();
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return fail();
            seen.push_back(name);
            bool ok;
            if (name == "pk")
                ok = read_text_field(r, b.pk);
            else if (name == "session")
                ok = read_text_field(r, b.session);
            else if (name == "refresh")
                ok = read_text_field(r, b.refresh);
            else if (name == "poly_token")
                ok = read_text_field(r, b.poly_token);
            else if (name == "relayer_key")
                ok = read_text_field(r, b.relayer_key);
            else if (name == "relayer_keys")
                ok = read_relayer_keys(r, b.relayer_keys);
            else
                ok = r.skip_value();
            if (!ok) return fail();
        } while (r.eat(','));
    }
    // at_end refuses anything after the closing brace, so {} followed by an x is not a bundle.
    if (!r.eat('}') || !r.at_end()) return fail();
    return b;
}

// ---- relayer keys and wallet addresses -------------------------------------------------------

Status set_relayer_wallet_key(SecretsBundle& bundle, const std::string& address,
                              const std::string& key) {
    std::vector<WalletRelayerKey> removed;
    // Declared after removed and therefore destroyed before it, this wipes the copies on each
    // return path, errors included.
    struct WipeRemoved {
        std::vector<WalletRelayerKey>& r;
        ~WipeRemoved() {
            for (auto& e : r) wipe(e.key);
        }
    } wipe_removed{removed};

    auto& list = bundle.relayer_keys;
    // Drops the oldest entry; the list must not be empty. The key is wiped first because erase
    // shifts the later entries down over it.
    auto take_front = [&] {
        removed.push_back(list.front());
        wipe(list.front().key);
        list.erase(list.begin());
    };
    // Addresses are compared as exact text, so the caller should pass the lower-case form that
    // parse_wallet_address returns. A match is taken out and added again at the back, which makes
    // it the newest entry.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const WalletRelayerKey& e) { return e.address == address; });
    if (it != list.end()) {
        removed.push_back(*it);
        wipe(it->key);
        list.erase(it);
    }
    // Once the same key belongs to a wallet, the general copy is dropped so that it is not stored
    // twice.
    if (bundle.relayer_key && *bundle.relayer_key == key) wipe(bundle.relayer_key);
    list.push_back(WalletRelayerKey{address, key});
    while (list.size() > kRelayerKeysMax) take_front();
    // Drops the oldest keys until the text fits, but never the one just added. With A, B and new
    // C, A goes first and then B; if C still does not fit beside the other fields, the result is
    // kErrNoRoom. The bundle is edited in place even on failure, so a caller that needs the former
    // state must keep a copy.
    for (;;) {
        auto size = measure_secrets_bundle(bundle);
        if (!size) return std::move(size).take_error();
        if (*size <= kSecretsBundleLimit) return {};
        if (list.size() < 2) return make_error(kErrNoRoom);
        take_front();
    }
}

// Accepts 0x or 0X and 40 hex digits, 42 characters after trimming, and returns them in lower case
// with 0x. Mixed case is accepted without checking it as a checksum.
std::optional<std::string> parse_wallet_address(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.size() != 42 || !(t.substr(0, 2) == "0x" || t.substr(0, 2) == "0X")) return std::nullopt;
    std::string out = "0x";
    for (char c : t.substr(2)) {
        if (c >= '0' && c <= '9')
            out += c;
        else if (c >= 'a' && c <= 'f')
            out += c;
        else if (c >= 'A' && c <= 'F')
            out += static_cast<char>(c - 'A' + 'a');
        else
            return std::nullopt;
    }
    return out;
}

// A malformed address is reported before the sign-in state is looked at. Both sides are
// normalised, so letter case does not matter, and the result is the form to use as a key in the
// wallet list. A signed-in address that does not parse counts as a mismatch.
Result<std::string> check_signed_in_wallet(const std::optional<std::string>& signed_in,
                                           std::string_view address) {
    auto given = parse_wallet_address(address);
    if (!given) return make_error(kErrNotWalletAddress);
    if (!signed_in) return make_error(kErrNotSignedInWallet);
    auto own = parse_wallet_address(*signed_in);
    if (!own || *own != *given) return make_error(kErrNotSignedInWallet);
    return *given;
}

// ---- cache -----------------------------------------------------------------------------------

SecretsCache::SecretsCache(std::shared_ptr<keychain::KeychainStore> store, Spawner spawn)
    : store_(std::move(store)), spawn_(std::move(spawn)) {
    if (!spawn_) {
        spawn_ = [](std::function<void()> task) {
            try {
                // A detached thread can outlive the cache, so a task must own whatever it uses.
                std::thread(std::move(task)).detach();
            } catch (...) {
                // No thread to be had: the clean-up is skipped; keychain_clear_pk still does it.
            }
        };
    }
}

SecretsCache::Guard::Guard(SecretsCache& cache)
    : cache_(&cache), lock_(cache.mu_), uncaught_(std::uncaught_exceptions()) {}

// The count from the first construction is carried along. The source no longer owns the lock, so
// its destructor leaves the cache alone.
SecretsCache::Guard::Guard(Guard&& other) noexcept
    : cache_(other.cache_), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}

// More exceptions in flight than at construction means that this guard is being unwound and the
// bundle may be half edited. Comparing with the stored count instead of zero allows use during
// another unwinding: one at the start and one at the end does not poison. The flag is set while
// the lock is still held.
SecretsCache::Guard::~Guard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) cache_->poisoned_ = true;
}

// The flag is read after locking because guards write it under the same mutex. On the error path g
// releases the lock again.
Result<SecretsCache::Guard> SecretsCache::lock() {
    Guard g(*this);
    if (poisoned_) return make_error(kErrCachePoisoned);
    return g;
}

Result<SecretsCache::Guard> lock_secrets_cache(SecretsCache& cache) { return cache.lock(); }

// The returned pointer leads into the cache, so it may be used only while the guard is held. A
// failed open or read caches nothing, and the next call tries the store again. An item without a
// value gives an empty bundle.
Result<SecretsBundle*> load_secrets_bundle(SecretsCache::Guard& guard) {
    SecretsCache& c = guard.cache();
    if (c.bundle_) return &*c.bundle_;

    auto entry = c.store_->open(kKeychainService, kSecretsAccount);
    if (!entry) return make_error("Keychain open failed: " + entry.error());
    auto value = (*entry)->read();
    if (!value) return make_error("Keychain read failed: " + value.error());
    SecretsBundle bundle;
    if (value->has_value()) {
        auto parsed = parse_secrets_bundle(**value);
        if (parsed) {
            bundle = std::move(*parsed);
        } else {
            // Text that does not parse is treated as an empty bundle, not as an error. The flag
            // and the notice are the sign of it, and the notice runs while the guard still holds
            // the lock.
            c.loaded_unreadable_ = true;
            if (c.unreadable_notice_) c.unreadable_notice_();
        }
        wipe(**value);
    }
    c.bundle_.emplace(std::move(bundle));

    // The exchange lets just the first successful load start the clean-up, however many follow.
    if (!c.legacy_cleanup_started_.exchange(true)) {
        // The task gets its own share of the store and no reference to the cache, since it may run
        // after this call or after the cache is gone.
        std::shared_ptr<keychain::KeychainStore> store = c.store_;
        c.spawn_([store] { delete_legacy_keychain_item(*store); });
    }
    return &*c.bundle_;
}

// Needs an earlier load under the guard. A failed write does not undo edits or dropped keys in the
// cached bundle, so a caller that wants the former values back must restore them itself.
Status save_secrets_bundle(SecretsCache::Guard& guard) {
    SecretsCache& c = guard.cache();
    if (!c.bundle_) return make_error("Secrets bundle serialize failed: not loaded");
    SecretsBundle& b = *c.bundle_;

    if (!b.relayer_keys.empty()) {
        auto size = measure_secrets_bundle(b);
        if (!size) return std::move(size).take_error();
        if (*size > kSecretsBundleLimit) {
            std::vector<WalletRelayerKey> list;
            // The list is swapped out to measure the other fields without copying any key, and
            // swapped back before the first possible return so that no entry is lost.
            list.swap(b.relayer_keys);
            auto bare = measure_secrets_bundle(b);
            b.relayer_keys.swap(list);
            if (!bare) return std::move(bare).take_error();
            // If the other fields alone exceed the limit, dropping wallet keys cannot help, so
            // they are kept and the write is tried as it stands. Otherwise the loop ends at the
            // latest with an empty list, whose size is the bare one, so front() is never called on
            // an empty list.
            if (*bare <= kSecretsBundleLimit) {
                for (;;) {
                    auto m = measure_secrets_bundle(b);
                    if (!m) return std::move(m).take_error();
                    if (*m <= kSecretsBundleLimit) break;
                    wipe(b.relayer_keys.front().key);
                    b.relayer_keys.erase(b.relayer_keys.begin());
                }
            }
        }
    }

    if (b.has_content()) {
        auto text = serialize_secrets_bundle(b);
        if (!text) return make_error("Secrets bundle serialize failed: " + text.error());
        auto entry = c.store_->open(kKeychainService, kSecretsAccount);
        if (!entry) return make_error("Keychain open failed: " + entry.error());
        // The buffer has no terminating null, so its length is passed explicitly.
        auto st = (*entry)->write(std::string_view(text->data(), text->size()));
        if (!st) return make_error("Keychain write failed: " + st.error());
        return {};
    }
    // Nothing is left to store, so the item is removed instead of being written as {}.
    auto entry = c.store_->open(kKeychainService, kSecretsAccount);
    if (!entry) return make_error("Keychain open failed: " + entry.error());
    auto removed = (*entry)->remove();
    if (!removed) return make_error("Keychain clear failed: " + removed.error());
    return {};
}

std::shared_ptr<SecretsCache> shared_secrets_cache() {
    // Built on the first call, once even if several threads arrive together, and shared by
    // everyone who uses either accessor.
    static const std::shared_ptr<SecretsCache> cache =
        std::make_shared<SecretsCache>(keychain::make_secret_service_store());
    return cache;
}

SecretsCache& secrets_cache() { return *shared_secrets_cache(); }

// The key is copied out before the guard releases the lock. An empty optional means that none is
// stored, while a keychain failure is returned as an error.
Result<std::optional<std::string>> secrets_get_pk(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return std::move(g).take_error();
    auto b = load_secrets_bundle(*g);
    if (!b) return std::move(b).take_error();
    return (*b)->pk;
}

// A failure to lock or load looks the same as no token; a caller that must tell them apart cannot
// use this.
std::optional<std::string> secrets_get_poly_token(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return std::nullopt;
    auto b = load_secrets_bundle(*g);
    if (!b) return std::nullopt;
    return (*b)->poly_token;
}

Result<std::optional<std::string>> secrets_get_session(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return std::move(g).take_error();
    auto b = load_secrets_bundle(*g);
    if (!b) return std::move(b).take_error();
    return (*b)->session;
}

std::optional<std::string> secrets_get_refresh(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return std::nullopt;
    auto b = load_secrets_bundle(*g);
    if (!b) return std::nullopt;
    return (*b)->refresh;
}

// An empty value means clearing, and that path reports success whatever the keychain did.
Status secrets_store_refresh(SecretsCache& cache, std::string_view value) {
    if (value.empty()) {
        clear_stored_refresh_cookie(cache);
        return {};
    }
    {
        // A value the bundle cannot be written with would make every later save fail: refuse it
        // here and leave the stored one as it is.
        SecretsBundle probe;
        probe.refresh.emplace(value);
        auto text = serialize_secrets_bundle(probe);
        if (!text) return make_error("Secrets bundle serialize failed: " + text.error());
    }
    auto g = lock_secrets_cache(cache);
    if (!g) return std::move(g).take_error();
    auto b = load_secrets_bundle(*g);
    if (!b) return std::move(b).take_error();
    // The old value is wiped first, since emplace would replace it without overwriting its bytes.
    wipe((*b)->refresh);
    (*b)->refresh.emplace(value);
    return save_secrets_bundle(*g);
}

void clear_stored_refresh_cookie(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return;
    auto b = load_secrets_bundle(*g);
    // With no cookie stored there is nothing to save, which spares the keychain a needless write.
    // Failures end here silently, as the function has no result.
    if (!b || !(*b)->refresh) return;
    wipe((*b)->refresh);
    (void)save_secrets_bundle(*g);
}

// Works on the store alone and never takes the cache's lock, so it can run inline while a guard is
// held or on another thread. Failures are ignored.
void delete_legacy_keychain_item(keychain::KeychainStore& store) {
    auto entry = store.open(kKeychainService, kLegacyPkAccount);
    if (entry) (void)(*entry)->remove();
}

}  // namespace qv::keys
