/*
 * Recognises uploaded sounds by their bytes, keeps them in a folder with a JSON index, and answers
 * requests that play them. An upload passes through sound_payload(), which finds the format and
 * strips MP3 tags; the hash of what remains becomes both index key and file name. put(), list(),
 * remove() and serve() share the map under mu_ and call load_locked() before they use it. put()
 * writes the sound first and the index second, and undoes its change when the index cannot be
 * written.
 */
#include "src/sounds/sounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/base/utf8.h"

namespace qv::sounds {

namespace fs = std::filesystem;

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes b, std::string_view s, std::size_t at = 0) {
    if (b.size() < at + s.size()) return false;
    return std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

bool is_mpeg_frame_header(Bytes b) {
    if (b.size() < 3) return false;
    // After the sync bits, version 01, layer 00, bit rate index 0 or 15 and sample rate index 3
    // are ruled out. FF FB 90 passes with layer bits 01 and bit rate index 9; an ADTS AAC header
    // has layer bits 00 and fails.
    return b[0] == 0xFF && b[1] >= 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0 &&
           (b[2] >> 4) >= 1 && (b[2] >> 4) <= 14 && (b[2] & 0x0C) != 0x0C;
}

std::uint64_t system_unix_secs() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Control, zero-width and text direction characters, which could hide or reorder part of a
// displayed name. custom_sound_display_name() turns them into blanks before it trims.
bool is_hidden_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Unicode White_Space, as a trim of a display name sees it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void trim(const std::vector<char32_t>& cps, std::size_t& from, std::size_t& to) {
    while (from < to && is_white_space(cps[from])) ++from;
    while (to > from && is_white_space(cps[to - 1])) --to;
}

// The whole index text as a map; nothing when it is not an object of complete records.
std::optional<std::map<std::string, SoundMeta>> parse_index(const std::string& text) {
    constexpr int kMaxDepth = 128;
    Json doc;
    try {
        doc = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) throw std::runtime_error("nested too deeply");
            return true;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    std::map<std::string, SoundMeta> out;
    // One incomplete record refuses the whole index. load_locked() then marks the file unreadable
    // and it is copied aside before a rewrite, where skipping the record would lose it for good.
    for (const auto& [key, rec] : doc.items()) {
        if (!rec.is_object()) return std::nullopt;
        auto str = [&](const char* k) -> const std::string* {
            auto it = rec.find(k);
            return it != rec.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
        };
        auto u64 = [&](const char* k) -> std::optional<std::uint64_t> {
            auto it = rec.find(k);
            if (it == rec.end() || !it->is_number_unsigned()) return std::nullopt;
            return it->get<std::uint64_t>();
        };
        const std::string *id = str("id"), *name = str("name"), *ext = str("ext"),
                          *mime = str("mime");
        auto bytes = u64("bytes"), added = u64("added_at");
        if (!id || !name || !ext || !mime || !bytes || !added) return std::nullopt;
        out[key] = SoundMeta{*id, *name, *ext, *mime, *bytes, *added};
    }
    return out;
}

// The id part of a qvsound address: the path without its leading slashes, up to the first ".".
std::string sound_path_id(std::string_view uri) {
    std::string path = shell::scheme_uri_path(uri);
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Without a "." find gives npos and substr takes the whole rest. "/0123456789abcdef.mp3" gives
    // "0123456789abcdef"; the ending is dropped because serve() uses the ext from the index.
    return std::string(rest.substr(0, rest.find('.')));
}

}  // namespace

// parse_index() asks for all six members under these names and types, so a change here must be
// made there too, or the index counts as unreadable when next loaded.
nlohmann::ordered_json sound_meta_json(const SoundMeta& m) {
    nlohmann::ordered_json j;
    j["id"] = m.id;
    j["name"] = m.name;
    j["ext"] = m.ext;
    j["mime"] = m.mime;
    j["bytes"] = m.bytes;
    j["added_at"] = m.added_at;
    return j;
}

std::string custom_sound_id(Bytes bytes) {
    // FNV-1a: xor the byte, then multiply, with the product wrapping at 64 bits. Equal bytes give
    // equal ids, so a repeated upload meets its own record. The order and both constants must
    // stay, because stored file names come from them.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Ids become file names, and this form leaves no room for a slash or a dot.
bool is_custom_sound_id(std::string_view text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<SoundFormat> sniff_sound_format(Bytes b) {
    if (b.size() < 12) return std::nullopt;
    if (starts_with(b, "ID3") || is_mpeg_frame_header(b)) return SoundFormat{"mp3", "audio/mpeg"};
    if (starts_with(b, "fLaC")) return SoundFormat{"flac", "audio/flac"};
    if (starts_with(b, "RIFF") && starts_with(b, "WAVE", 8)) return SoundFormat{"wav", "audio/wav"};
    if (starts_with(b, "ftyp", 4) && (starts_with(b, "M4A ", 8) || starts_with(b, "M4B ", 8)))
        return SoundFormat{"m4a", "audio/mp4"};
    return std::nullopt;
}

std::optional<SoundPayload> sound_payload(Bytes upload) {
    auto format = sniff_sound_format(upload);
    if (!format) return std::nullopt;
    if (format->ext != "mp3") return SoundPayload{*format, upload};
    Bytes p = upload;
    while (starts_with(p, "ID3") && p.size() >= 10) {
        // The four size bytes carry seven bits each: 00 00 02 01 means 2 * 128 + 1 = 257. That
        // leaves out the 10-byte header, added next, and a 10-byte footer, added when flag 0x10 is
        // set.
        std::size_t len = (std::size_t(p[6] & 0x7F) << 21) | (std::size_t(p[7] & 0x7F) << 14) |
                          (std::size_t(p[8] & 0x7F) << 7) | std::size_t(p[9] & 0x7F);
        len += 10;
        if (p[5] & 0x10) len += 10;
        // A tag that claims to reach the end or beyond is left in place, and the ID3 test after
        // the loop then refuses the upload.
        if (len >= p.size()) break;
        p = p.subspan(len);
        if (p.size() <= 10) break;
    }
    if (p.size() > 128 && starts_with(p, "TAG", p.size() - 128)) {
        p = p.first(p.size() - 128);
        if (p.size() < 3) return std::nullopt;
    }
    if (starts_with(p, "ID3") || p.size() < 12) return std::nullopt;
    // Looked at again without its tags, since an ID3 tag can stand before another format: a FLAC
    // stream behind one is stored as flac, not mp3.
    auto inner = sniff_sound_format(p);
    if (!inner) return std::nullopt;
    return SoundPayload{*inner, p};
}

std::string custom_sound_display_name(std::string_view name, std::string_view ext) {
    std::vector<char32_t> cps = utf8::decode(name);
    for (auto& c : cps) {
        if (is_hidden_control(c)) c = U' ';
    }
    std::size_t from = 0, to = cps.size();
    trim(cps, from, to);
    // Cuts at the last dot but stops short of the first character: "alert.v2.mp3" becomes
    // "alert.v2", while ".mp3" stays whole.
    for (std::size_t i = to; i > from + 1; --i) {
        if (cps[i - 1] == U'.') {
            to = i - 1;
            break;
        }
    }
    // The limit counts code points, not bytes, so no UTF-8 sequence is split. A cut can leave a
    // blank at the end, hence the second trim.
    to = std::min(to, from + 48);
    trim(cps, from, to);
    if (from == to) return "Sound (" + std::string(ext) + ")";
    std::string out;
    for (std::size_t i = from; i < to; ++i) utf8::append(out, cps[i]);
    return out;
}

// parse_index() accepts any string as ext, so serve() and remove() ask here before they build a
// path from it.
std::optional<std::string> mime_of_ext(std::string_view ext) {
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    if (ext == "m4a") return "audio/mp4";
    if (ext == "flac") return "audio/flac";
    return std::nullopt;
}

bool is_allowed_sound_origin(std::string_view origin, std::string_view app_origin,
                             std::string_view app_local_host) {
    for (char c : origin) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    if (origin == app_origin) return true;
    std::string suffix = "://" + std::string(app_local_host);
    return origin.size() > app_origin.size() && origin.size() >= suffix.size() &&
           origin.substr(origin.size() - suffix.size()) == suffix;
}

SoundStore::SoundStore(std::optional<fs::path> app_data_dir,
                       std::function<std::uint64_t()> unix_time_secs)
    : app_data_dir_(std::move(app_data_dir)),
      now_secs_(unix_time_secs ? std::move(unix_time_secs) : system_unix_secs) {}

std::optional<fs::path> SoundStore::folder() const {
    if (!app_data_dir_) return std::nullopt;
    return *app_data_dir_ / "custom-sounds";
}

std::optional<fs::path> SoundStore::index_path() const {
    auto dir = folder();
    if (!dir) return std::nullopt;
    return *dir / "index.json";
}

void SoundStore::load_locked() {
    if (loaded_) return;
    // Set before reading, so a failed read is not tried again by later calls. The caller holds
    // mu_.
    loaded_ = true;
    auto path = index_path();
    if (!path) return;
    std::error_code ec;
    // An error while looking counts as present, so a file that cannot be examined is not mistaken
    // for a first start with no index.
    const bool present = fs::exists(*path, ec) || ec;
    auto text = files::read_file(*path);
    auto parsed = text ? parse_index(*text) : std::nullopt;
    if (parsed) {
        index_ = std::move(*parsed);
    } else {
        unreadable_index_ = present;
    }
}

Status SoundStore::write_index_locked() {
    auto path = index_path();
    if (!path) return make_error("no_storage_dir");
    if (!files::create_dirs(path->parent_path())) return make_error("write_failed");
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [id, meta] : index_) doc[id] = sound_meta_json(meta);
    if (unreadable_index_) {
        // Keep the unreadable file under a name of its own before the new index replaces it.
        fs::path keep = *path;
        keep += ".unreadable-" + std::to_string(now_secs_());
        std::error_code ec;
        fs::copy_file(*path, keep, fs::copy_options::overwrite_existing, ec);
        // Stops before the old index is replaced if it could not be copied and is still there. The
        // flag stays set, so the next write tries again.
        if (ec && fs::exists(*path)) return make_error("write_failed");
        unreadable_index_ = false;
    }
    fs::path temp = *path;
    temp.replace_extension("json.tmp");
    files::RenameFn rename;
    if (int err = std::exchange(fail_rename_, 0)) {
        rename = [err](const fs::path&, const fs::path&) { return err; };
    }
    if (!files::replace_file(*path, temp, doc.dump(), rename)) return make_error("write_failed");
    return {};
}

Result<SoundMeta> SoundStore::put(std::string_view name, Bytes upload) {
    if (upload.empty()) return make_error("empty_file");
    if (upload.size() > kMaxSoundBytes) return make_error("too_large");
    auto payload = sound_payload(upload);
    if (!payload) return make_error("unsupported_format");
    auto dir = folder();
    if (!dir) return make_error("no_storage_dir");
    if (!files::create_dirs(*dir)) return make_error("write_failed");

    SoundMeta meta{custom_sound_id(payload->bytes),
                   custom_sound_display_name(name, payload->format.ext),
                   payload->format.ext,
                   payload->format.mime,
                   payload->bytes.size(),
                   now_secs_()};

    std::lock_guard lock(mu_);
    // poisoned_ is set when put() or remove() throws midway, when map and files may disagree. From
    // then on both refuse, while list() and serve() do not look at it.
    if (poisoned_) return make_error("lock_poisoned");
    try {
        load_locked();
        auto existing = index_.find(meta.id);
        // A known id replaces its record, so it is let through even when the store is full.
        if (existing == index_.end() && index_.size() >= kMaxSounds) return make_error("too_many");
        const fs::path file = *dir / (meta.id + "." + meta.ext);
        fs::path temp = file;
        temp += ".tmp";
        std::string_view data(reinterpret_cast<const char*>(payload->bytes.data()),
                              payload->bytes.size());
        if (!files::replace_file(file, temp, data)) return make_error("write_failed");

        std::optional<SoundMeta> replaced;
        if (existing != index_.end()) replaced = existing->second;
        index_[meta.id] = meta;
        // On failure the map must go back to its state before the call. A replaced sound keeps its
        // file, since the restored record needs it; a new one loses both record and file.
        if (auto s = write_index_locked(); !s) {
            if (replaced) {
                index_[meta.id] = *replaced;
            } else {
                index_.erase(meta.id);
                std::error_code ec;
                fs::remove(file, ec);
            }
            return std::move(s).take_error();
        }
        return meta;
    } catch (...) {
        poisoned_ = true;
        return make_error("write_failed");
    }
}

std::vector<SoundMeta> SoundStore::list() {
    std::vector<SoundMeta> out;
    {
        std::lock_guard lock(mu_);
        load_locked();
        for (const auto& [id, meta] : index_) out.push_back(meta);
    }
    std::stable_sort(out.begin(), out.end(), [](const SoundMeta& a, const SoundMeta& b) {
        return a.added_at != b.added_at ? a.added_at < b.added_at : a.id < b.id;
    });
    return out;
}

Status SoundStore::remove(std::string_view id) {
    if (!is_custom_sound_id(id)) return make_error("bad_id");
    std::lock_guard lock(mu_);
    if (poisoned_) return make_error("lock_poisoned");
    try {
        load_locked();
        auto it = index_.find(std::string(id));
        // An unknown id is a success without a write, so a second removal of the same sound also
        // succeeds.
        if (it == index_.end()) return {};
        SoundMeta gone = it->second;
        index_.erase(it);
        if (auto dir = folder(); dir && mime_of_ext(gone.ext)) {
            std::error_code ec;
            fs::remove(*dir / (gone.id + "." + gone.ext), ec);
        }
        return write_index_locked();
    } catch (...) {
        poisoned_ = true;
        return make_error("write_failed");
    }
}

shell::SchemeResponse SoundStore::serve(std::string_view uri,
                                        std::optional<std::string_view> allowed_origin) {
    shell::SchemeResponse not_found;
    not_found.status = 404;
    not_found.content_type.clear();
    std::string id = sound_path_id(uri);
    if (!is_custom_sound_id(id)) return not_found;

    std::optional<std::string> body;
    std::string mime;
    {
        // The lock covers both lookup and file read, so remove() cannot delete the sound in
        // between.
        std::lock_guard lock(mu_);
        load_locked();
        auto it = index_.find(id);
        if (it == index_.end()) return not_found;
        auto m = mime_of_ext(it->second.ext);
        auto dir = folder();
        if (!m || !dir) return not_found;
        mime = *m;
        body = files::read_file(*dir / (id + "." + it->second.ext));
    }
    if (!body) return not_found;
    shell::SchemeResponse r;
    r.status = 200;
    r.content_type = mime;
    // Vary is needed because the allow header below depends on the request's Origin; no-cache
    // makes a stored answer be checked again before reuse.
    r.headers = {
        {"X-Content-Type-Options", "nosniff"}, {"Vary", "Origin"}, {"Cache-Control", "no-cache"}};
    if (allowed_origin)
        r.headers.emplace_back("Access-Control-Allow-Origin", std::string(*allowed_origin));
    r.body = std::move(*body);
    return r;
}

}  // namespace qv::sounds
