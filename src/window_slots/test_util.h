// Shared pieces of the window-slot tests: a scratch folder, file helpers and small builders.
#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "src/window_slots/file.h"

namespace qv::window_slots::testing {

// Gives a test its own folder under the system temp directory, made in the constructor and removed
// with its contents in the destructor. Two random numbers in the name keep parallel runs apart.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ =
            fs::temp_directory_path() / ("qv-slots-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec; an exception leaving a
        // destructor would end the process.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path file(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

inline void write_text(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the semicolon, so the text can be read back as soon as this
    // returns.
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the top level of the folder, not at subfolders.
inline std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
}

// Fields not named here keep their defaults, such as scale 1.0 and an empty layout.
inline Place place_at(double x, double y, double w = 800, double h = 600, double at = 0) {
    return Place{.x = x, .y = y, .width = w, .height = h, .at = at};
}

}  // namespace qv::window_slots::testing
