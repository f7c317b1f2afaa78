// The user's custom alert sounds: each upload is recognised by its content, stored in
// app_data_dir/custom-sounds under a content hash, and listed in one index file beside the
// sounds. The qvsound scheme plays them back from the same store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/result.h"
#include "platform/shell/scheme.h"

namespace qv::sounds {

inline constexpr std::size_t kMaxSoundBytes = 524288;
inline constexpr std::size_t kMaxSounds = 10;

struct SoundMeta {
    std::string id;    // 16 lower-case hex digits: FNV-1a 64 of the stored bytes
    std::string name;  // sanitised display name
    std::string ext;   // "mp3", "wav", "m4a" or "flac"
    std::string mime;  // matching ext
    std::uint64_t bytes = 0;
    std::uint64_t added_at = 0;  // seconds since 1970
    bool operator==(const SoundMeta&) const = default;
};

// The record as the index file and the commands write it: six members in this order.
nlohmann::ordered_json sound_meta_json(const SoundMeta& m);

struct SoundFormat {
    std::string ext;
    std::string mime;
    bool operator==(const SoundFormat&) const = default;
};

std::string custom_sound_id(std::span<const std::uint8_t> bytes);
bool is_custom_sound_id(std::string_view text);
// Recognises the container by its first bytes (at least 12 are needed).
std::optional<SoundFormat> sniff_sound_format(std::span<const std::uint8_t> bytes);
// What is stored of an upload: an MP3 loses its leading ID3v2 tags and a trailing ID3v1 tag, any
// other format is kept whole. Nothing when the content is not recognised.
struct SoundPayload {
    SoundFormat format;
    std::span<const std::uint8_t> bytes;  // a view into the upload
};
std::optional<SoundPayload> sound_payload(std::span<const std::uint8_t> upload);
std::string custom_sound_display_name(std::string_view name, std::string_view ext);
// The MIME type served for a stored ext; nothing for any other ext.
std::optional<std::string> mime_of_ext(std::string_view ext);

// The sounds folder and its index, behind one mutex. The index is read on first use; from then
// on the in-memory map is the truth and the file is rewritten whole after every change.
class SoundStore {
  public:
    // `app_data_dir` absent: no home directory, so nothing can be stored.
    explicit SoundStore(std::optional<std::filesystem::path> app_data_dir,
                        std::function<std::uint64_t()> unix_time_secs = {});

    Result<SoundMeta> put(std::string_view name, std::span<const std::uint8_t> upload);
    // Oldest first; equal times by id.
    std::vector<SoundMeta> list();
    Status remove(std::string_view id);

    // The qvsound answer for a request path (after the gate): 404 for unknown or unreadable
    // sounds, else 200 with the file. `allowed_origin` is the request's Origin when it may read
    // the answer.
    shell::SchemeResponse serve(std::string_view uri,
                                std::optional<std::string_view> allowed_origin);

    std::optional<std::filesystem::path> folder() const;

    // Tests only: the next rename of the index fails with this errno (0: none).
    void fail_next_index_rename_for_test(int err) { fail_rename_ = err; }

  private:
    void load_locked();
    Status write_index_locked();
    std::optional<std::filesystem::path> index_path() const;

    std::optional<std::filesystem::path> app_data_dir_;
    std::function<std::uint64_t()> now_secs_;
    std::mutex mu_;
    bool loaded_ = false;
    // An index that was there but could not be read: it is copied aside before the first write
    // replaces it, so the sounds it named can still be recovered by hand.
    bool unreadable_index_ = false;
    bool poisoned_ = false;
    int fail_rename_ = 0;
    std::map<std::string, SoundMeta> index_;
};

// The Origin header forms that may read qvsound answers: exactly `app_origin`
// ("app://localhost"), or a longer value ending in "://" + `app_local_host` ("app.localhost").
bool is_allowed_sound_origin(std::string_view origin, std::string_view app_origin,
                             std::string_view app_local_host);

}  // namespace qv::sounds
