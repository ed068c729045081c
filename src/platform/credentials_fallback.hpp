#pragma once
// Where the credentials go on a machine without a desktop session (no Secret
// Service on a session bus, as over SSH): a file of this user only in the
// private data folder, until the Secret Service can be reached.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/credentials.hpp"

namespace korvessa::platform {

// The file that keeps the entries where no Secret Service can be reached.
inline constexpr std::string_view kCredentialsFileName = "credentials.json";

// Entries as one JSON object in a file of this user only (0600, written
// through a temporary file and a rename, deleted when it holds nothing).
class FileCredentialStore final : public CredentialStore {
   public:
    explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}
    Result<std::optional<std::string>> get(std::string_view key) override;
    Result<void> set(std::string_view key, std::string_view secret) override;
    Result<void> remove(std::string_view key) override;

    // Every entry (empty when there is no file).
    Result<std::map<std::string, std::string, std::less<>>> entries();
    Result<void> remove_all();
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

   private:
    Result<void> write(const std::map<std::string, std::string, std::less<>>& entries);

    std::mutex mu_;
    std::filesystem::path file_;  // GUARDED_BY(mu_) for its content
};

// The system's store first. When it cannot be reached, the file store, said
// once in the log and by fallback_notice(). Every access checks again, and
// the first one that finds the system's store reachable moves the file's
// entries into it and deletes the file.
class FallbackCredentialStore final : public CredentialStore {
   public:
    using Log = std::function<void(std::string_view line, bool warning)>;
    FallbackCredentialStore(std::shared_ptr<SystemCredentialStore> system, std::filesystem::path file,
                            Log log);

    Result<std::optional<std::string>> get(std::string_view key) override;
    Result<void> set(std::string_view key, std::string_view secret) override;
    Result<void> remove(std::string_view key) override;
    std::optional<std::string> fallback_notice() override;

   private:
    // The store to use now. REQUIRES: mu_ held.
    CredentialStore& current();

    std::mutex mu_;
    std::shared_ptr<SystemCredentialStore> system_;
    FileCredentialStore file_;
    Log log_;
    bool using_file_ = false;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::platform
