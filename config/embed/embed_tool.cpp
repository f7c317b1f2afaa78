// Build step: turns the built web folder into the program's embedded file table.
//
//   qv-embed <dist-dir> <out-dir> <symbol> <brotli-quality>
//
// Writes <out-dir>/<symbol>.bin (every body Brotli-compressed, back to back), <symbol>.S (which
// pulls the blob into the program with .incbin) and <symbol>.cpp (keys, offsets, sizes, the
// perfect-hash slots, the global script-hash list and the per-page hash table). HTML pages get the
// style-nonce token on every style element, and their inline scripts are hashed for the
// content-security policy. Outputs are rewritten only when their content changes, so an
// unchanged dist/ rebuilds nothing.

#include "config/embed/perfect_hash.h"
#include "config/nonce_tokens.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {


std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
    if (fs::exists(p) && read_file(p) == content) return;
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string brotli(const std::string& in, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Finds the end of a start tag beginning at `lt` ("<script ...>"), honouring quoted attributes.
size_t tag_end(const std::string& html, size_t lt) {
    char quote = 0;
    for (size_t i = lt; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

bool has_attribute(const std::string& tag, const std::string& name) {
    std::string t = lower(tag);
    size_t pos = 0;
    while ((pos = t.find(name, pos)) != std::string::npos) {
        char before = pos > 0 ? t[pos - 1] : ' ';
        char after = pos + name.size() < t.size() ? t[pos + name.size()] : ' ';
        bool word_start = before == ' ' || before == '\t' || before == '\n' || before == '\r';
        bool word_end = after == '=' || after == ' ' || after == '>' || after == '/' ||
                        after == '\t' || after == '\n' || after == '\r';
        if (word_start && word_end) return true;
        pos += name.size();
    }
    return false;
}

struct PageResult {
    std::string text;
    std::vector<std::string> script_hashes;
};

// Gives every style element the nonce token and hashes every inline script's text.
PageResult process_html(const std::string& html) {
    PageResult r;
    std::string lc = lower(html);
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        if (lt == std::string::npos) {
            r.text.append(html, i, std::string::npos);
            break;
        }
        r.text.append(html, i, lt - i);
        auto starts = [&](const char* name) {
            size_t n = std::char_traits<char>::length(name);
            if (lc.compare(lt + 1, n, name) != 0) return false;
            char after = lt + 1 + n < lc.size() ? lc[lt + 1 + n] : '>';
            return after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '/';
        };
        if (html.compare(lt, 4, "<!--") == 0) {
            size_t end = html.find("-->", lt + 4);
            end = end == std::string::npos ? html.size() : end + 3;
            r.text.append(html, lt, end - lt);
            i = end;
        } else if (starts("script")) {
            size_t gt = tag_end(html, lt);
            if (gt == std::string::npos) throw std::runtime_error("unterminated script tag");
            std::string tag = html.substr(lt, gt + 1 - lt);
            size_t close = lc.find("</script", gt + 1);
            if (close == std::string::npos) throw std::runtime_error("unclosed script element");
            std::string body = html.substr(gt + 1, close - gt - 1);
            if (!has_attribute(tag, "src") && !body.empty()) {
                r.script_hashes.push_back(sha256_source(body));
            }
            r.text += tag;
            r.text += body;
            i = close;
        } else if (starts("style")) {
            size_t gt = tag_end(html, lt);
            if (gt == std::string::npos) throw std::runtime_error("unterminated style tag");
            std::string tag = html.substr(lt, gt + 1 - lt);
            if (!has_attribute(tag, "nonce")) {
                tag.insert(6, std::string(" nonce=\"") + qv::config::kStyleNonceToken + "\"");
            }
            r.text += tag;
            i = gt + 1;
        } else {
            r.text += '<';
            i = lt + 1;
        }
    }
    return r;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: qv-embed <dist-dir> <out-dir> <symbol> <brotli-quality>\n";
        return 2;
    }
    try {
        fs::path dist = argv[1];
        fs::path out_dir = argv[2];
        std::string symbol = argv[3];
        int quality = std::stoi(argv[4]);
        if (!fs::is_directory(dist)) {
            std::cerr << "qv-embed: " << dist << " is not a folder; build the web files first\n";
            return 1;
        }

        struct File {
            std::string key;
            std::string raw;
        };
        std::vector<File> files;
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), dist).generic_string();
            files.push_back({"/" + rel, read_file(e.path())});
        }
        std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });

        // Skip the compression when nothing in dist/ changed since the last run.
        std::string manifest = "quality " + std::to_string(quality) + "\n";
        for (auto& f : files) {
            manifest += f.key + " " + std::to_string(f.raw.size()) + " " +
                        sha256_source(f.raw) + "\n";
        }
        fs::path manifest_path = out_dir / (symbol + ".manifest");
        if (fs::exists(manifest_path) && read_file(manifest_path) == manifest &&
            fs::exists(out_dir / (symbol + ".cpp")) && fs::exists(out_dir / (symbol + ".bin"))) {
            return 0;
        }
        if (std::none_of(files.begin(), files.end(), [](auto& f) { return f.key == "/index.html"; })) {
            std::cerr << "qv-embed: " << dist << " has no index.html\n";
            return 1;
        }

        std::vector<std::string> global_hashes;
        std::map<std::string, std::vector<std::string>> page_hashes;
        std::string blob;
        struct Row {
            std::string key;
            size_t offset, size, raw_size;
        };
        std::vector<Row> rows;
        for (auto& f : files) {
            std::string body = f.raw;
            if (f.key.size() > 5 && f.key.compare(f.key.size() - 5, 5, ".html") == 0) {
                PageResult page = process_html(f.raw);
                body = page.text;
                if (!page.script_hashes.empty()) page_hashes[f.key] = page.script_hashes;
            }
            if (f.key.size() > 3 && f.key.compare(f.key.size() - 3, 3, ".js") == 0) {
                global_hashes.push_back(sha256_source(f.raw));
            }
            std::string packed = brotli(body, quality);
            rows.push_back({f.key, blob.size(), packed.size(), body.size()});
            blob += packed;
        }

        std::vector<std::string> keys;
        for (auto& r : rows) keys.push_back(r.key);
        qv::embed::PerfectHash ph = qv::embed::build_perfect_hash(keys);

        std::ostringstream cpp;
        cpp << "// Generated by qv-embed from the built web files. Do not edit.\n"
            << "#include \"config/embedded_table.h\"\n\n"
            << "extern \"C\" const unsigned char " << symbol << "_blob[];\n\n"
            << "namespace {\n"
            << "using qv::config::EmbeddedEntry;\n"
            << "const EmbeddedEntry kEntries[] = {\n";
        for (auto& r : rows) {
            cpp << "    {" << cpp_string(r.key) << ", " << r.offset << "u, " << r.size << "u, "
                << r.raw_size << "u},\n";
        }
        cpp << "};\nconst unsigned int kBucketSeeds[] = {";
        for (size_t i = 0; i < ph.bucket_seeds.size(); ++i) cpp << (i ? ", " : "") << ph.bucket_seeds[i];
        cpp << "};\nconst int kSlots[] = {";
        for (size_t i = 0; i < ph.slots.size(); ++i) cpp << (i ? ", " : "") << ph.slots[i];
        cpp << "};\nconst char* const kGlobalScriptHashes[] = {";
        for (auto& h : global_hashes) cpp << cpp_string(h) << ", ";
        cpp << "nullptr};\n";
        int page_index = 0;
        for (auto& [page, hashes] : page_hashes) {
            cpp << "const char* const kPage" << page_index++ << "[] = {";
            for (auto& h : hashes) cpp << cpp_string(h) << ", ";
            cpp << "nullptr};\n";
        }
        cpp << "const qv::config::EmbeddedPageHashes kPageHashes[] = {";
        page_index = 0;
        for (auto& [page, hashes] : page_hashes) {
            cpp << "{" << cpp_string(page) << ", kPage" << page_index++ << "}, ";
        }
        cpp << "{nullptr, nullptr}};\n}  // namespace\n\n"
            << "namespace qv::config {\n"
            << "extern const EmbeddedTable " << symbol << ";\n"
            << "const EmbeddedTable " << symbol << " = {\n"
            << "    kEntries, " << rows.size() << "u,\n"
            << "    kBucketSeeds, " << ph.bucket_seeds.size() << "u,\n"
            << "    kSlots, " << ph.slots.size() << "u,\n"
            << "    " << symbol << "_blob,\n"
            << "    kGlobalScriptHashes,\n"
            << "    kPageHashes,\n"
            << "};\n}  // namespace qv::config\n";

        fs::create_directories(out_dir);
        fs::path bin = out_dir / (symbol + ".bin");
        write_if_changed(bin, blob);
        std::ostringstream asm_src;
        asm_src << "    .section .rodata\n"
                << "    .global " << symbol << "_blob\n"
                << "    .type " << symbol << "_blob, @object\n"
                << "    .balign 16\n"
                << symbol << "_blob:\n"
                << "    .incbin \"" << fs::absolute(bin).string() << "\"\n"
                << "    .byte 0\n"
                << "    .section .note.GNU-stack,\"\",@progbits\n";
        write_if_changed(out_dir / (symbol + ".S"), asm_src.str());
        write_if_changed(out_dir / (symbol + ".cpp"), cpp.str());
        write_if_changed(manifest_path, manifest);
        std::cout << "qv-embed: " << rows.size() << " files, " << global_hashes.size()
                  << " script hashes, " << blob.size() << " compressed bytes\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qv-embed: " << e.what() << "\n";
        return 1;
    }
}
