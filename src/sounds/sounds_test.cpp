/*
 * Checks a store that keeps small audio files under a hash of their content and answers URI
 * requests for them. Helpers build uploads byte by byte, so a test states exactly which bytes
 * count, and a fixture pairs a throwaway directory with a clock held in a plain variable. The free
 * functions for format, payload, id and name are tested first, then the store's limits, index file
 * and rollback, then its answers to URIs. One test makes real files with command-line audio tools
 * and compares ids with a hash worked out in Python, so it needs those programs installed.
 */
#include "src/sounds/sounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::sounds {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// mkdtemp replaces the six X's in place and creates the directory, which is why the template sits
// in a writable string. The destructor deletes the whole tree, so nothing may use the path after
// this object is gone.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "qv-sounds-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Literals may hold NUL bytes: their whole length counts.
template <std::size_t N>
Bytes bytes_of(const char (&s)[N]) {
    // N includes the terminating NUL, which is left out here: the RIFF/WAVE literal in wav_bytes
    // gives exactly 12 bytes.
    return Bytes(s, s + N - 1);
}
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, so a missing file shows up as a
    // failed comparison and not as an exception.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the command and returns its status. A non-zero one marks the test as failed
    // but still returns the output read so far.
    EXPECT_EQ(pclose(p), 0) << cmd;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// FNV-1a 64 of a file, computed by Python as the independent reference.
std::string python_fnv(const fs::path& p) {
    // Debian's own interpreter where there is one: a version manager's shim is slow to start.
    const std::string py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Python integers do not overflow, so the mask after each multiplication does the wrapping to
    // 64 bits. The %016x keeps leading zeros, which an id of fixed length needs.
    return run(
        py + " -c \"import sys\nh=0xcbf29ce484222325\nfor b in open(sys.argv[1],'rb').read():"
        "\n h=((h^b)*0x100000001b3)&0xffffffffffffffff\nprint('%016x'%h)\" '" +
        p.string() + "'");
}

// An MPEG-1 layer III frame header (128 kbit/s, 44.1 kHz) followed by padding bytes.
Bytes mpeg_frames(std::size_t n) {
    // n is the total length with the header counted in: mpeg_frames(12) is four header bytes and
    // eight of padding. An n below 4 would cut the header itself.
    Bytes b = {0xFF, 0xFB, 0x90, 0x00};
    b.resize(n, 0x55);
    return b;
}

// The size field holds seven bits per byte and leaves out the 10-byte header and the optional
// 10-byte footer. A body of 400 would be written as 0, 0, 3, 16, since 3 * 128 + 16 = 400.
// id3v2_tag(7, true) is 27 bytes long but states a size of 7.
Bytes id3v2_tag(std::size_t body, bool footer = false) {
    Bytes t = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    t.push_back(static_cast<std::uint8_t>((body >> 21) & 0x7F));
    t.push_back(static_cast<std::uint8_t>((body >> 14) & 0x7F));
    t.push_back(static_cast<std::uint8_t>((body >> 7) & 0x7F));
    t.push_back(static_cast<std::uint8_t>(body & 0x7F));
    t.resize(10 + body + (footer ? 10 : 0), 0x00);
    return t;
}

// An ID3v1 tag is a fixed 128-byte block at the end of a file, found by its first three letters.
Bytes id3v1_tag() {
    Bytes t = {'T', 'A', 'G'};
    t.resize(128, 'x');
    return t;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n is the whole length and must be at least 12 to keep the header. Different fill values give
// different content and so different ids, which is how the tests below get distinct sounds.
Bytes wav_bytes(std::size_t n, std::uint8_t fill = 0) {
    Bytes b = bytes_of("RIFF\0\0\0\0WAVE");
    b[4] = 1;
    b.resize(n, fill);
    return b;
}

// Member order matters: the directory must exist before the store is built on its path, and it is
// deleted after the store is gone. The clock lambda reads now through this, so a test moves time
// by assigning to it, and the object must stay where it was built.
struct Store {
    TempDir dir;
    std::uint64_t now = 1700000000;
    SoundStore store{dir.path, [this] { return now; }};
    fs::path folder() const { return dir.path / "custom-sounds"; }
};

TEST(SoundFormat, recognition_by_leading_bytes) {
    // Twelve bytes is the least that can be recognised: fLaC with eight more bytes is accepted,
    // with seven it is not. The ftyp literals are split because a hex escape takes in every hex
    // digit after it, and the f of ftyp would become part of \x20.
    struct Case {
        Bytes bytes;
        std::optional<std::string> ext;
    } cases[] = {
        {bytes_of("ID3\x04\0\0\0\0\0\0\0\0"), "mp3"},
        {mpeg_frames(12), "mp3"},
        {Bytes{0xFF, 0xFB, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},  // bit-rate index 15
        {Bytes{0xFF, 0xFB, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},  // index 0, bad rate
        {Bytes{0xFF, 0xE8, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},  // reserved version
        {Bytes{0xFF, 0xF0, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},  // reserved layer
        {bytes_of("fLaC\0\0\0\0\0\0\0\0"), "flac"},
        {wav_bytes(12), "wav"},
        {bytes_of("RIFF\0\0\0\0AVI \0"), std::nullopt},
        {bytes_of("\0\0\0\x20"
                  "ftypM4A \0"),
         "m4a"},
        {bytes_of("\0\0\0\x20"
                  "ftypM4B \0"),
         "m4a"},
        {bytes_of("\0\0\0\x20"
                  "ftypisom\0"),
         std::nullopt},
        {bytes_of("fLaC\0\0\0\0\0\0\0"), std::nullopt},  // 11 bytes
    };
    for (const auto& c : cases) {
        auto f = sniff_sound_format(c.bytes);
        // Both sides are optionals, so an unrecognised format has to match nullopt and cannot pass
        // as some other extension.
        EXPECT_EQ(f ? std::optional(f->ext) : std::nullopt, c.ext);
    }
}

TEST(SoundPayload, mp3_tags_are_stripped_before_hashing) {
    const Bytes frames = mpeg_frames(400);
    struct Case {
        const char* what;
        Bytes upload;
        // The bytes that should be left to hash and store, or nullopt where the upload must be
        // refused. In the case with two tags, 15 bytes of the first and 27 of the second go before
        // the 400 frame bytes are reached. Ten bytes behind a tag are refused although they begin
        // with a valid frame header, because the 12-byte minimum applies to what remains.
        std::optional<Bytes> payload;
    } cases[] = {
        {"no tags", frames, frames},
        {"v2 and v1", cat({id3v2_tag(30), frames, id3v1_tag()}), frames},
        {"two v2 tags and a footer", cat({id3v2_tag(5), id3v2_tag(7, true), frames}), frames},
        {"only a tag", id3v2_tag(40), std::nullopt},
        {"tag then 10 bytes", cat({id3v2_tag(4), mpeg_frames(10)}), std::nullopt},
        {"flac behind a tag", cat({id3v2_tag(4), bytes_of("fLaC0123456789")}),
         bytes_of("fLaC0123456789")},
        {"text behind a tag", cat({id3v2_tag(4), bytes_of("hello world, not audio")}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = sound_payload(c.upload);
        ASSERT_EQ(p.has_value(), c.payload.has_value()) << c.what;
        if (p) EXPECT_EQ(Bytes(p->bytes.begin(), p->bytes.end()), *c.payload) << c.what;
    }
    // The upload starts with ID3, which on its own reads as mp3. The format therefore has to be
    // decided again from the bytes behind the tag.
    EXPECT_EQ(sound_payload(cat({id3v2_tag(4), bytes_of("fLaC0123456789")}))->format.ext, "flac");
}

TEST(SoundIds, fnv1a_and_the_id_rule) {
    // With no input nothing is mixed in, so the result is the starting value, the same one
    // python_fnv begins with.
    EXPECT_EQ(custom_sound_id(Bytes{}), "cbf29ce484222325");
    EXPECT_EQ(custom_sound_id(bytes_of("a")), "af63dc4c8601ec8c");
    EXPECT_EQ(custom_sound_id(bytes_of("foobar")), "85944171f73967e8");
    // An id is exactly 16 lower-case hex digits: upper case, 15 or 17 digits and the letter g are
    // each refused.
    for (auto [text, ok] :
         std::initializer_list<std::pair<const char*, bool>>{{"0123456789abcdef", true},
                                                             {"0123456789ABCDEF", false},
                                                             {"0123456789abcde", false},
                                                             {"0123456789abcdef0", false},
                                                             {"0123456789abcdeg", false}}) {
        EXPECT_EQ(is_custom_sound_id(text), ok) << text;
    }
}

TEST(SoundNames, display_name_sanitising) {
    struct Case {
        // Invisible and control characters turn into spaces, the ends are trimmed and one matching
        // extension is dropped. A name with nothing visible left becomes "Sound (flac)", while
        // ".wav" stays whole, as dropping the extension would leave nothing. The limit is 48
        // characters, not bytes: a two-byte é still leaves room for 47 more. Trimming also follows
        // the cut: 47 x's, a space and "yz" are cut to 48 characters, then the space at the end
        // goes, leaving 47.
        std::string name, ext, want;
    } cases[] = {
        {"  voice\u200Bmemo.final.mp3 ", "mp3", "voice memo.final"},
        {".wav", "wav", ".wav"},
        {"", "wav", "Sound (wav)"},
        {" \t\u202E ", "flac", "Sound (flac)"},
        {"a\x01"
         "b\u00A0.mp3",
         "mp3", "a b"},
        {std::string(60, 'x') + ".mp3", "mp3", std::string(48, 'x')},
        {"\u00e9" + std::string(50, 'y'), "mp3", "\u00e9" + std::string(47, 'y')},
        {std::string(47, 'x') + " yz", "mp3", std::string(47, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(custom_sound_display_name(c.name, c.ext), c.want) << c.name;
}

TEST(SoundStoreLimits, sizes_and_count_give_their_error_values) {
    Store s;
    struct Case {
        Bytes upload;
        std::string error;
    } cases[] = {
        {Bytes{}, "empty_file"},
        {wav_bytes(kMaxSoundBytes + 1), "too_large"},
        {bytes_of("RIFF\0\0\0\0WAV"), "unsupported_format"},
        {bytes_of("hello there, world"), "unsupported_format"},
        {id3v2_tag(40), "unsupported_format"},
    };
    for (const auto& c : cases) {
        auto r = s.store.put("x", c.upload);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // None of the refused uploads may leave an index behind.
    EXPECT_FALSE(fs::exists(s.folder() / "index.json"));
    auto big = s.store.put("big", wav_bytes(kMaxSoundBytes));
    ASSERT_TRUE(big.ok()) << big.error();
    // The limit is inclusive: exactly kMaxSoundBytes is accepted, while one byte more was refused
    // above.
    EXPECT_EQ(big->bytes, kMaxSoundBytes);

    // The big sound already takes one place, so starting at 1 fills the store exactly. Its fill
    // byte is 0, so none of these repeats its content.
    for (std::uint8_t i = 1; i < kMaxSounds; ++i)
        ASSERT_TRUE(s.store.put("s", wav_bytes(20, i)).ok());
    auto eleventh = s.store.put("s", wav_bytes(20, 200));
    ASSERT_FALSE(eleventh.ok());
    EXPECT_EQ(eleventh.error(), "too_many");
    // Re-adding a stored sound at the limit renames it and renews its time.
    s.now += 5;
    // Fill 1 was stored first in the loop above, so this has the same id and takes no new place,
    // which is why the limit does not refuse it.
    auto again = s.store.put("renamed.wav", wav_bytes(20, 1));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->name, "renamed");
    EXPECT_EQ(again->added_at, s.now);
    EXPECT_EQ(s.store.list().size(), kMaxSounds);
    // The list runs by time added, so the renewed time moves this sound from among the older ones
    // to the end.
    EXPECT_EQ(s.store.list().back().id, again->id);
}

TEST(SoundStoreFiles, put_list_remove_and_the_index_file) {
    Store s;
    auto b = s.store.put("b.wav", wav_bytes(30, 2));
    auto a = s.store.put("a.wav", wav_bytes(30, 1));
    ASSERT_TRUE(a.ok() && b.ok());
    // Same second: id order.
    auto listed = s.store.list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_LT(listed[0].id, listed[1].id);

    const Bytes index_bytes = read_bytes(s.folder() / "index.json");
    const std::string index(index_bytes.begin(), index_bytes.end());
    Json doc = Json::parse(index);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.size(), 2u);
    // The index is written without spaces, and neither sound name has one, so a single space would
    // mean the layout changed.
    EXPECT_EQ(index.find(' '), std::string::npos);
    // The search is for literal text, so it pins the order of the fields as well as their values.
    EXPECT_NE(index.find("{\"id\":\"" + a->id +
                         "\",\"name\":\"a\",\"ext\":\"wav\",\"mime\":\"audio/wav\","
                         "\"bytes\":30,\"added_at\":1700000000}"),
              std::string::npos)
        << index;
    EXPECT_EQ(read_bytes(s.folder() / (a->id + ".wav")), wav_bytes(30, 1));
    // The index goes to a temporary name and is then renamed into place; after a successful put
    // the temporary must be gone.
    EXPECT_FALSE(fs::exists(s.folder() / "index.json.tmp"));

    // A fresh store reads the same index back.
    SoundStore reread(s.dir.path);
    EXPECT_EQ(reread.list(), s.store.list());

    const auto mtime = fs::last_write_time(s.folder() / "index.json");
    // Removing a well-formed id that is not stored succeeds without rewriting the index, which the
    // unchanged modification time shows. A malformed id is an error instead.
    EXPECT_TRUE(s.store.remove("00000000000000ff").ok());
    EXPECT_EQ(fs::last_write_time(s.folder() / "index.json"), mtime);
    auto bad = s.store.remove("0123456789ABCDEF");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad_id");

    ASSERT_TRUE(s.store.remove(a->id).ok());
    EXPECT_FALSE(fs::exists(s.folder() / (a->id + ".wav")));
    EXPECT_THAT(s.store.list(), ::testing::ElementsAre(*b));
}

TEST(SoundStoreFiles, failed_index_write_rolls_the_put_back) {
    Store s;
    auto first = s.store.put("one", wav_bytes(30, 1));
    ASSERT_TRUE(first.ok());
    // The simulated fault hits at the rename, when the sound's own file has already been written.
    // The put must then take back that file, the temporary index and the record in the list.
    s.store.fail_next_index_rename_for_test(EIO);
    auto r = s.store.put("two", wav_bytes(30, 2));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write_failed");
    EXPECT_THAT(s.store.list(), ::testing::ElementsAre(*first));
    EXPECT_FALSE(fs::exists(s.folder() / (custom_sound_id(wav_bytes(30, 2)) + ".wav")));
    EXPECT_FALSE(fs::exists(s.folder() / "index.json.tmp"));

    // A renaming put whose index write fails keeps the earlier record.
    s.store.fail_next_index_rename_for_test(EIO);
    // The content is that of the first sound, so this put would change its name. The list must
    // still show "one" afterwards.
    EXPECT_FALSE(s.store.put("other name", wav_bytes(30, 1)).ok());
    EXPECT_THAT(s.store.list(), ::testing::ElementsAre(*first));
}

TEST(SoundStoreFiles, unreadable_index_reads_empty_and_is_kept_before_replacement) {
    // Four ways to be unreadable: broken JSON, a record that lacks fields, an array where an
    // object belongs, and brackets nested 200 deep, which do parse as JSON but are no index.
    for (std::string bad : {std::string("{not json"),
                            std::string("{\"0123456789abcdef\":{\"id\":\"0123456789abcdef\"}}"),
                            std::string("[]"), std::string(200, '[') + std::string(200, ']')}) {
        Store s;
        fs::create_directories(s.folder());
        write_text(s.folder() / "index.json", bad);
        EXPECT_TRUE(s.store.list().empty());
        // Reading alone leaves the file as it was.
        EXPECT_EQ(read_bytes(s.folder() / "index.json"), bytes_of(bad));
        auto r = s.store.put("new", wav_bytes(30));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(Json::parse(read_bytes(s.folder() / "index.json")).size(), 1u);
        // The suffix is the store's clock in seconds, so the fixed time of the fixture makes the
        // name predictable.
        const fs::path kept = s.folder() / "index.json.unreadable-1700000000";
        ASSERT_TRUE(fs::exists(kept)) << bad;
        EXPECT_EQ(read_bytes(kept), bytes_of(bad));
    }
}

TEST(SoundStoreFiles, no_home_directory) {
    SoundStore s(std::nullopt);
    auto r = s.put("x", wav_bytes(30));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no_storage_dir");
    EXPECT_TRUE(s.list().empty());
    // Without a directory a lookup answers 404 like any unknown sound, while put reports its own
    // error.
    EXPECT_EQ(s.serve("qvsound://localhost/0123456789abcdef.wav", std::nullopt).status, 404);
}

// Files made by the packaged audio tools: the id is the hash of what a player needs, so an MP3
// keeps its id whatever its ID3 tags say.
TEST(SoundStoreTools, ids_of_files_made_by_sox_lame_flac_and_id3v2) {
    Store s;
    TempDir work;
    const std::string d = work.path.string();
    // The steps are joined by &&, so the first that fails stops the rest and its status makes
    // run() report the whole command.
    run("cd '" + d +
        "' && sox -n -r 22050 -c 1 tone.wav synth 0.2 sine 440 2>/dev/null"
        " && lame --quiet -b 64 tone.wav plain.mp3 && cp plain.mp3 tagged.mp3"
        " && id3v2 -a 'First Artist' -t 'A title' tagged.mp3"
        " && cp plain.mp3 retagged.mp3 && id3v2 -a 'Someone else entirely' -A 'An album' -y 2024 "
        "retagged.mp3"
        " && flac --silent -o tone.flac tone.wav");
    const fs::path w = work.path;

    auto wav = s.store.put("tone.wav", read_bytes(w / "tone.wav"));
    ASSERT_TRUE(wav.ok()) << wav.error();
    EXPECT_EQ(wav->id, python_fnv(w / "tone.wav"));
    EXPECT_EQ(wav->mime, "audio/wav");

    auto flac = s.store.put("tone.flac", read_bytes(w / "tone.flac"));
    ASSERT_TRUE(flac.ok()) << flac.error();
    EXPECT_EQ(flac->id, python_fnv(w / "tone.flac"));
    EXPECT_EQ(flac->ext, "flac");

    const Bytes plain = read_bytes(w / "plain.mp3");
    const Bytes tagged = read_bytes(w / "tagged.mp3");
    const Bytes retagged = read_bytes(w / "retagged.mp3");
    ASSERT_EQ(std::string(tagged.begin(), tagged.begin() + 3), "ID3");
    // These two checks guard the loop below: if the tool had written no leading tag, or the same
    // tag twice, equal ids would prove nothing.
    ASSERT_NE(tagged, retagged);
    auto mp3 = s.store.put("plain.mp3", plain);
    ASSERT_TRUE(mp3.ok()) << mp3.error();
    EXPECT_EQ(mp3->id, python_fnv(w / "plain.mp3"));
    for (const auto& upload : {tagged, retagged}) {
        auto r = s.store.put("tagged.mp3", upload);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->id, mp3->id);
        // The recorded size is that of the stored payload, not of the upload with its tag.
        EXPECT_EQ(r->bytes, plain.size());
    }
    EXPECT_EQ(read_bytes(s.folder() / (mp3->id + ".mp3")), plain);
    // Five uploads leave three sounds, since the three MP3 files share one id.
    EXPECT_EQ(s.store.list().size(), 3u);
}

TEST(SoundScheme, answers_and_headers) {
    Store s;
    auto wav = s.store.put("w", wav_bytes(40, 7));
    ASSERT_TRUE(wav.ok());
    const std::string base = "qvsound://localhost/";

    // The id alone picks the sound. The request says .mp3, yet the content type comes from the
    // record and is audio/wav.
    auto ok = s.store.serve(base + wav->id + ".mp3", "app://localhost");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "audio/wav");
    const Bytes stored = wav_bytes(40, 7);
    EXPECT_EQ(ok.body, std::string(stored.begin(), stored.end()));
    using H = std::vector<std::pair<std::string, std::string>>;
    // The comparison covers the order of the headers too. Vary is needed because the last header
    // depends on the Origin of the request.
    EXPECT_EQ(ok.headers, (H{{"X-Content-Type-Options", "nosniff"},
                             {"Vary", "Origin"},
                             {"Cache-Control", "no-cache"},
                             {"Access-Control-Allow-Origin", "app://localhost"}}));
    // Extra slashes and a missing extension are tolerated. Without an Origin the allow header is
    // left out, so three headers remain.
    auto no_origin = s.store.serve("qvsound://localhost///" + wav->id, std::nullopt);
    EXPECT_EQ(no_origin.status, 200);
    EXPECT_EQ(no_origin.headers.size(), 3u);

    struct Case {
        std::string uri;
        int status;
    } cases[] = {
        {base + "0123456789ABCDEF.wav", 404}, {base + "0123456789abcdef.wav", 404}, {base, 404},
        {"qvsound://localhost", 404},         {base + wav->id + "?x=1", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.store.serve(c.uri, std::nullopt).status, c.status) << c.uri;
    EXPECT_TRUE(s.store.serve(base, std::nullopt).content_type.empty());

    // Deleted behind the program's back: still listed, no longer served.
    fs::remove(s.folder() / (wav->id + ".wav"));
    EXPECT_EQ(s.store.serve(base + wav->id + ".wav", std::nullopt).status, 404);
    EXPECT_EQ(s.store.list().size(), 1u);
}

TEST(SoundScheme, allowed_origins) {
    struct Case {
        // The origin must match as a whole: a trailing slash or a longer host name is refused. A
        // tab inside is dropped before comparing, as URL parsers do, whereas a trailing 0x7F stays
        // and spoils the match.
        std::string origin;
        bool allowed;
    } cases[] = {
        {"app://localhost", true},
        {"http://app.localhost", true},
        {"https://app.localhost", true},
        {"app://localhost/", false},
        {"https://evil.test", false},
        {"https://app.localhost.evil.test", false},
        {"null", false},
        {"http://app.localhost\x7f", false},
        {"ht\ttp://app.localhost", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_sound_origin(c.origin, "app://localhost", "app.localhost"), c.allowed)
            << c.origin;
}

}  // namespace
}  // namespace qv::sounds
