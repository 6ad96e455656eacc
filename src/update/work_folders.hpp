// Work folders of the installation (`bridge_updated_app<6 random>`) carry a mark while they may
// be left behind by a process that died: the file `.mirel-work`, naming the process that made the
// folder and the boot it ran in. A later installation, and the application at start-up, remove
// the marked folders beside the install location whose maker is gone. Nothing else is removed: a
// folder of that name without the mark, of another user, or whose maker still runs stays.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace mirel::update {

inline constexpr std::string_view kWorkPrefix = "bridge_updated_app";
inline constexpr std::string_view kWorkMark = ".mirel-work";

// This boot's id (a UUID text), or empty where the system does not tell. Any thread.
const std::string& boot_id();

// Writes the mark of this process into the folder `name` inside `parent_fd`.
UpdateResult<void> mark_work_folder(int parent_fd, const std::string& name);

// Removes the mark from the folder `name` inside `parent_fd` (before it becomes the installed
// bundle). A missing mark is success.
UpdateResult<void> unmark_work_folder(int parent_fd, const std::string& name);

// Removes the marked work folders inside `parent_fd` that belong to this process's effective
// user and whose maker is gone (another boot, or no such process). Returns how many went.
// Any thread; failures leave a folder where it is.
std::size_t remove_abandoned_work_folders(int parent_fd);

// The same, for the folder beside `location` (its parent). For start-up; never fails.
std::size_t remove_abandoned_work_folders_beside(const std::filesystem::path& location);

}  // namespace mirel::update
