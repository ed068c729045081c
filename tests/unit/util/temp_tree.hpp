/*
 * Gives a file-system test a private directory that lives as long as one TempTree object. The
 * constructor creates it, the helpers fill it below root and make missing parents, and the
 * destructor deletes it.
 */
#pragma once
// A throw-away folder tree for file-system tests, removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvessa::testing {

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv-export-XXXXXX").string();
        // mkdtemp rewrites the X characters in place, so the template must be a writable string;
        // made points into it.
        char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        // Resolved once, so expectations compare with canonical paths.
        root_ = std::filesystem::canonical(made);
    }
    ~TempTree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dir(const std::string& rel) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }
    std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        // The target is stored as given, so a relative one resolves from the link's own folder.
        std::filesystem::create_symlink(target, p);
        return p;
    }

private:
    std::filesystem::path root_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace korvessa::testing
