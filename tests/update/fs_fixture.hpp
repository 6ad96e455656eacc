// Temporary folders and tree snapshots for the installation tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace mirel::update::testing {

// A fresh private folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters with the name it picked, so it needs this writable
    // string; the path's own text is const.
    std::string pattern = (std::filesystem::temp_directory_path() / "mirel-test-XXXXXX").native();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken write permission from the folder, and removal needs it back. The
    // error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are made first, and an existing file is replaced, not appended to.
inline void write_file(const std::filesystem::path& path, const std::string& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Relative path → "file:<content>", "dir", or "link:<target>", for every entry below `root`.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto rel = std::filesystem::relative(it->path(), root).native();
    // The link check has to come first: is_directory follows links, so a link to a folder would
    // otherwise be recorded as "dir".
    if (it->is_symlink()) {
      tree[rel] = "link:" + std::filesystem::read_symlink(it->path()).native();
    } else if (it->is_directory()) {
      tree[rel] = "dir";
    } else {
      tree[rel] = "file:" + read_file(it->path());
    }
  }
  return tree;
}

// lstat describes a link itself, not its target. The mask drops the file type bits and keeps the
// permissions with setuid, setgid and sticky.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace mirel::update::testing
