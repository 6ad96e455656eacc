// Work folders of the installation carry their maker's mark in their name from the moment they
// exist: `bridge_updated_app<6 random>.<pid>.<boot>`, the process that made the folder and the
// boot it ran in (this boot's id without its dashes). A later installation, and the application
// at start-up, remove the marked folders whose maker is gone. The mark is the folder's own name:
// it is made with it (no moment without it), stays with it through the exchange with the
// installed folder (before it the name holds the new bundle, after it the previous one), never
// travels into the installed bundle, and goes only when the folder itself is removed, so a
// removal that fails half way leaves a folder the next sweep still knows. Nothing else is
// removed: a folder of that prefix without a mark, of another user, or whose maker still runs
// stays. Folders that an earlier release marked with a `.mirel-work` file inside are known by
// that file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace mirel::update {

inline constexpr std::string_view kWorkPrefix = "bridge_updated_app";
inline constexpr std::string_view kWorkMark = ".mirel-work";  // the mark file of earlier releases

// This boot's id (a UUID text), or empty where the system does not tell. Any thread.
const std::string& boot_id();

// Creates a new work folder (mode 0700) inside `parent_fd`, marked as this process's, and
// returns its name. Fails with the system's error number in `*error_number` when given.
UpdateResult<std::string> make_work_folder(int parent_fd, int* error_number = nullptr);

// Removes the marked work folders inside `parent_fd` that belong to this process's effective
// user and whose maker is gone (another boot, or no such process). Returns how many went.
// Any thread; failures leave a folder where it is, still marked.
std::size_t remove_abandoned_work_folders(int parent_fd);

// The same, for the folder beside `location` (its parent). For start-up; never fails.
std::size_t remove_abandoned_work_folders_beside(const std::filesystem::path& location);

}  // namespace mirel::update
