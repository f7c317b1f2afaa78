// The user-interface files carried inside the program, Brotli-compressed, with the script hashes
// that the content-security policy needs.
#pragma once

#include "config/embedded_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

struct HashEntry {
    enum class Kind { Script, Style };
    Kind kind;
    std::string source;  // "'sha256-...='"
};

class EmbeddedFiles {
public:
    explicit EmbeddedFiles(const EmbeddedTable& table) : table_(&table) {}

    // The decompressed body of the entry with exactly this key ("/" is put in front of a key
    // that lacks it), or nothing. A body that does not decompress counts as missing.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;

    // The global script hashes, then the page's own.
    std::vector<HashEntry> csp_hashes(std::string_view page_key) const;

    std::vector<std::string> keys() const;
    std::size_t size() const { return table_->entry_count; }
    std::size_t compressed_size(std::string_view key) const;

private:
    const EmbeddedEntry* find(std::string_view key) const;
    const EmbeddedTable* table_;
};

// The program's own table, generated from dist/ when the program is built.
const EmbeddedFiles& app_embedded_files();

}  // namespace qv::config
