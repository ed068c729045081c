/*
 * Creates a folder, has a shell script generate the authority and a server certificate signed by
 * it, and deletes the folder on destruction. Check ok before using the files.
 */
#pragma once
// A throw-away certificate authority and one server certificate, made with
// the openssl tool at test time in a private temporary folder.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvessa::testing {

struct TestPki {
    std::filesystem::path dir;
    bool ok = false;

    // `names`: the certificate's subjectAltName entries.
    explicit TestPki(const std::string& names = "DNS:maps.app.goo.gl,DNS:www.google.com,DNS:pinned.test") {
        static std::atomic<int> serial{0};
        // The process id separates parallel test programs, the atomic counter several objects
        // within one.
        dir = std::filesystem::temp_directory_path() /
              ("kv-pki-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openssl reads it.
        std::ofstream(dir / "ext") << "subjectAltName=" << names << "\n";
        const std::string script =
            "cd '" + dir.string() +
            "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 1 -subj '/CN=Korvessa Test CA' && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
            "-subj '/CN=maps.app.goo.gl' && "
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 "
            "-extfile ext";
        // The parentheses make the redirection cover every command; && makes any failure leave ok
        // false.
        ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~TestPki() {
        // With an error code, a failed removal does not throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A copy would delete the same folder a second time, under the surviving object.
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;
    [[nodiscard]] std::string file(const char* name) const { return (dir / name).string(); }
};

}  // namespace korvessa::testing
