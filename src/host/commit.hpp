/// A transaction's commit on the caller's record in USER.LST: under the record's lock, on
/// the record read afresh, written whole and made durable, or undone.
#pragma once

#include <cstdint>
#include <string>

#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/file.hpp"

/// How a commit ended.
enum class CommitResult {
  committed,    // the file holds the changed record, on the disk
  refused,      // the decision refused on the fresh record: nothing written
  busy,         // the lock was not had in time, or USER.LST kept being replaced: nothing written
  missing,      // USER.LST is not there, or is no regular file: nothing written
  not_written,  // USER.LST could not be opened or read, no longer holds the record, or the
                // write or the sync failed, and what was written is undone
  caller_gone,  // the visit began to end while the commit waited for the lock: nothing written
};

/// What the door brings to a commit.
struct CommitHooks {
  // Changes the record as the file holds it now; false refuses the transaction.
  bool (*decide)(UserRecord& record, void* context);
  void* context;  // handed to decide
  // Waits between attempts at the lock; false when the visit is to end instead.
  bool (*pause)(int ms);
};

/// How long a commit waits for a lock someone else holds, in steps of how many ms.
constexpr int COMMIT_LOCK_WAIT_MS = 10000;
constexpr int COMMIT_LOCK_STEP_MS = 10;

/// How a commit ended, with the errno of the file layer's call that made it fail: 0 when
/// none did (committed, refused, busy, caller_gone, and a record no longer in the file,
/// a write cut short or one the file-size limit kept from being tried). Where the write or
/// the sync failed it is that call's errno, not the undo's.
struct CommitOutcome {
  CommitResult result;
  int error;
};

/// Commits a change to the caller's record: opens USER.LST, takes the record's lock
/// (waiting for any other lock over it), makes sure the path still names the file it
/// opened, reads the record afresh and lets `hooks.decide` change it, writes it back in
/// place and syncs it, or puts back what was written when that fails. `record` becomes the
/// record as saved (committed) or as read (refused), and is left alone otherwise.
/// `user_list` becomes the file the commit found the path naming under the lock, and is
/// left as it was when the commit ended before it looked (so that it still says which file
/// the visit's USER.LST is). Nothing is written past `size_limit`.
CommitOutcome commit_record(const DropInfo& drop, uint64_t size_limit, const CommitHooks& hooks,
                            UserRecord& record, FileId& user_list);

/// The lock a change of USER.LST takes: record `user`'s byte, or, with `whole_file`, a lock
/// over the whole file, which covers every record's byte as well.
struct ChangeLock {
  bool whole_file;
  unsigned user;
};

/// What is done under the lock with the file the path names: `change(file, context)`.
struct LockedChange {
  CommitOutcome (*change)(HostFile& file, void* context);
  void* context;
};

/// The commit's frame, for any change of USER.LST: opens `path` for update, takes the lock
/// `over` asks for (waiting for any other lock over it in steps through `pause`, for the
/// one wait of the whole change), makes sure the path still names the file it opened
/// (opening it again, a few times at most, while it names another) and hands the file to
/// `change`, whose outcome it returns. `found` becomes the file the path named under the
/// lock, and is left as it was when the change ended before it looked.
CommitOutcome change_under_lock(const std::string& path, const ChangeLock& over,
                                bool (*pause)(int ms), const LockedChange& change, FileId& found);
