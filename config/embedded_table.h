// Layout of the table that the build step generates from the built web files.
#pragma once

#include <cstddef>

namespace qv::config {

struct EmbeddedEntry {
    const char* key;          // "/index.html", "/assets/....js"
    std::size_t offset;       // of the compressed body in the blob
    std::size_t size;         // compressed bytes
    std::size_t raw_size;     // bytes once decompressed
};

struct EmbeddedPageHashes {
    const char* page;                 // key of an HTML page; null ends the list
    const char* const* script_hashes; // null-terminated
};

struct EmbeddedTable {
    const EmbeddedEntry* entries;
    std::size_t entry_count;
    const unsigned int* bucket_seeds;
    std::size_t bucket_count;
    const int* slots;
    std::size_t slot_count;
    const unsigned char* blob;
    const char* const* global_script_hashes;  // null-terminated
    const EmbeddedPageHashes* page_hashes;     // ends with {nullptr, nullptr}
};

}  // namespace qv::config
