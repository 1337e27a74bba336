// The files a node keeps from one door run to the next, which the bridge
// looks after as a DOS BBS did: the description of the upload being
// described, the "All" marker of the caller who answered it, and the DOOR.SYS
// the BBS gets back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace droplib {

// The entry of `folder` named `name` in any case (the doors' DOS names reach
// the host in whatever case they were written); nullopt when none is.
std::optional<std::filesystem::path> FindAnyCase(const std::filesystem::path& folder, std::string_view name);

// Writes all of `bytes` to `fd`; false on a short write.
bool WriteWhole(int fd, std::string_view bytes);

// What tells one upload from another: its path, and the file's device,
// inode, size and modification time (the same name uploaded again is
// another upload).
std::string UploadIdentity(const std::filesystem::path& upload);

// The node's description files (File_Id.Diz in `dizDir`, file_id.diz in
// `workDir`, in any case) are each upload's own. Before a run they are
// emptied when the last run was for another upload and left them as they
// are now (nobody has put a description there for this upload since); after
// a run they are noted as the upload `identity`'s. nullopt, or what could not
// be removed.
std::optional<std::string> ForgetOtherUploadsDescription(const std::filesystem::path& workDir,
                                                         const std::filesystem::path& dizDir, const std::string& node,
                                                         const std::string& identity);
void NoteDescriptionOfUpload(const std::filesystem::path& workDir, const std::filesystem::path& dizDir,
                             const std::string& node, const std::string& identity);

// The "All" marker (allupmrk.<node> in `workDir`) lasts for the uploads of
// the call that set it: before a run it goes when `caller` is not the call
// that set it (or nobody noted one); after a run a new marker is noted as
// this call's.
std::optional<std::string> ForgetOtherCallersAll(const std::filesystem::path& workDir, const std::string& node,
                                                 const std::string& caller);
void NoteAllOfThisCall(const std::filesystem::path& workDir, const std::string& node, const std::string& caller);

// Replaces the file at `path` with `bytes` through a file beside it, keeping
// its mode, owner and group; where the owner cannot be kept, it is rewritten
// in place instead. nullopt, or why it could not be written.
std::optional<std::string> RewriteKeepingOwner(const std::filesystem::path& path, const std::string& bytes);

}  // namespace droplib
