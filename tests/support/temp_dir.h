// A fresh directory of a test's own under the system's temporary directory
// (TMPDIR), removed with all it holds when the object goes: the one scratch
// directory of the tests, their fixtures and the benchmarks.
//
//   TempDir dir("zhand-store");                      // dir.path() / "results.db"
//   TempDir work = TempDir::Entered("zhand-app");    // also the working directory
//
// An entered directory is the working directory until the object goes; the
// one before is the working directory again then.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "zhand-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    // A fresh directory that is the working directory for the object's life.
    static TempDir Entered(std::string_view prefix = "zhand-test") {
        TempDir dir(prefix);
        dir.Enter();
        return dir;
    }
    ~TempDir() {
        std::error_code ignored;
        if (entered_) {
            std::filesystem::current_path(previous_, ignored);
            if (ignored)
                std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(TempDir&& other) noexcept
        : path_(std::move(other.path_)),
          previous_(std::move(other.previous_)),
          entered_(std::exchange(other.entered_, false)) {
        other.path_.clear();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir& operator=(TempDir&&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

    // Makes the directory the working directory until the object goes.
    void Enter() {
        if (!entered_) previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        entered_ = true;
    }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool entered_ = false;
};
