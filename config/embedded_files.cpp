/*
 * Looks up embedded files in the generated table and unpacks them on request. Each keyed lookup
 * goes through find, which hashes the key to a single slot and confirms the entry by comparing
 * keys; the body is then decompressed from the shared blob into a new string.
 */
#include "config/embedded_files.h"

#include "config/embed/perfect_hash.h"

#include <brotli/decode.h>

#include <cstring>

namespace qv::config {

const EmbeddedEntry* EmbeddedFiles::find(std::string_view key) const {
    std::string with_slash;
    if (key.empty() || key.front() != '/') {
        with_slash = "/" + std::string(key);
        // `key` now views with_slash, which is declared outside this block so that it outlives the
        // lookup.
        key = with_slash;
    }
    // slot_of takes remainders by both counts, so an empty table returns before any division.
    if (table_->entry_count == 0) return nullptr;
    std::size_t slot = embed::slot_of(embed::key_hash(key), table_->bucket_seeds,
                                      table_->bucket_count, table_->slot_count);
    int index = table_->slots[slot];
    if (index < 0) return nullptr;
    const EmbeddedEntry& e = table_->entries[index];
    // An unknown key can also land on a filled slot. Comparing lengths first keeps memcmp within
    // both strings and rejects keys with an embedded null byte.
    if (std::strlen(e.key) != key.size() || std::memcmp(e.key, key.data(), key.size()) != 0) {
        return nullptr;
    }
    return &e;
}

bool EmbeddedFiles::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> EmbeddedFiles::get(std::string_view key) const {
    const EmbeddedEntry* e = find(key);
    if (!e) return std::nullopt;
    std::string out(e->raw_size, '\0');
    std::size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(e->size, table_->blob + e->offset, &out_size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    // The decoder must fill exactly raw_size bytes; a shorter result is treated like a failed one.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->raw_size) return std::nullopt;
    return out;
}

std::vector<HashEntry> EmbeddedFiles::csp_hashes(std::string_view page_key) const {
    std::vector<HashEntry> out;
    // Hash lists end with a null pointer, and the page table with an entry whose page is null.
    for (const char* const* h = table_->global_script_hashes; *h; ++h) {
        out.push_back({HashEntry::Kind::Script, *h});
    }
    std::string key = page_key.empty() || page_key.front() != '/' ? "/" + std::string(page_key)
                                                                  : std::string(page_key);
    for (const EmbeddedPageHashes* p = table_->page_hashes; p->page; ++p) {
        if (key == p->page) {
            for (const char* const* h = p->script_hashes; *h; ++h) {
                out.push_back({HashEntry::Kind::Script, *h});
            }
        }
    }
    return out;
}

std::vector<std::string> EmbeddedFiles::keys() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < table_->entry_count; ++i) out.emplace_back(table_->entries[i].key);
    return out;
}

std::size_t EmbeddedFiles::compressed_size(std::string_view key) const {
    const EmbeddedEntry* e = find(key);
    return e ? e->size : 0;
}

}  // namespace qv::config
