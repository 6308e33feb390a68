// The commit keeps USER.LST whole whatever happens around it: it writes only under the
// caller's lock (or on a file system that takes no locks at all), only to the file the
// path names once it holds the lock, only a record read under that lock, and it leaves the
// file as it was when the write or the sync fails.
#include "host/commit.hpp"

namespace {

// The record locks: one byte per user number from 2^62 on, where no file's data reaches
// (records end below 2^26). A classic lock over the whole file covers them too, so a host
// that locks USER.LST while it changes it holds every door off.
constexpr uint64_t kLockBytesAt = uint64_t{1} << 62;

// How many times the file is opened again when the path was found to name another one.
constexpr int kMostReopens = 3;

enum class Locked { yes, unlocked, busy, ending, failed };

// Takes the record's lock, waiting in steps while anyone else holds it, within the one
// wait the whole commit may spend (`waited_ms`, kept across opens).
Locked lock_record(const DropInfo& drop, const HostFile& file, const CommitHooks& hooks,
                   int& waited_ms) {
  for (;;) {
    switch (try_lock_byte(file, kLockBytesAt + drop.user_number)) {
      case LockResult::taken:
        return Locked::yes;
      case LockResult::unsupported:
        return Locked::unlocked;  // no lock is ever held there, by anyone
      case LockResult::failed:
        return Locked::failed;
      case LockResult::held:
        break;
    }
    if (waited_ms >= COMMIT_LOCK_WAIT_MS) return Locked::busy;
    if (!hooks.pause(COMMIT_LOCK_STEP_MS)) return Locked::ending;
    waited_ms += COMMIT_LOCK_STEP_MS;
  }
}

// Under the lock, on the file the path names: the fresh read, the decision, the write and
// the sync. When the write fails, is cut short or is not made durable, the record's old
// bytes are written back and synced, so that the file is as it was before the commit.
CommitResult change_record(const DropInfo& drop, const HostFile& file, uint64_t size_limit,
                           const CommitHooks& hooks, UserRecord& record) {
  const uint64_t at = record_offset(drop);
  UserRecord fresh;
  if (!read_exactly(file, at, fresh.bytes, USER_RECORD_BYTES)) return CommitResult::not_written;
  UserRecord changed = fresh;
  if (!hooks.decide(changed, hooks.context)) {
    record = fresh;
    return CommitResult::refused;
  }
  if (at + USER_RECORD_BYTES > size_limit) return CommitResult::not_written;  // not attempted
  if (overwrite_at(file, at, changed.bytes, USER_RECORD_BYTES) == USER_RECORD_BYTES &&
      sync_file(file)) {
    record = changed;
    return CommitResult::committed;
  }
  overwrite_at(file, at, fresh.bytes, USER_RECORD_BYTES);
  sync_file(file);
  return CommitResult::not_written;
}

// One open of USER.LST: the lock, the look at the file and at what the path names, and the
// change. Busy with `replaced` set when the path names another file now.
CommitResult commit_on(const DropInfo& drop, const std::string& path, HostFile& file,
                       uint64_t size_limit, const CommitHooks& hooks, int& waited_ms,
                       UserRecord& record, bool& replaced) {
  switch (lock_record(drop, file, hooks, waited_ms)) {
    case Locked::yes:
    case Locked::unlocked:
      break;
    case Locked::busy:
      return CommitResult::busy;
    case Locked::ending:
      return CommitResult::caller_gone;
    case Locked::failed:
      return CommitResult::not_written;
  }
  // The host may have put a new USER.LST in place while the door waited: the change goes
  // into the file the path names, never into one that is gone from it.
  switch (check_still_named(path, file)) {
    case PathCheck::same:
      return change_record(drop, file, size_limit, hooks, record);
    case PathCheck::other:
      replaced = true;
      return CommitResult::busy;
    case PathCheck::not_regular:
      return CommitResult::missing;
    case PathCheck::failed:
      break;
  }
  return CommitResult::not_written;
}

}  // namespace

CommitResult commit_record(const DropInfo& drop, uint64_t size_limit, const CommitHooks& hooks,
                           UserRecord& record, FileId& user_list) {
  const std::string path = user_list_path(drop);
  int waited_ms = 0;
  CommitResult result = CommitResult::busy;
  bool replaced = true;
  for (int opens = 0; replaced && opens <= kMostReopens; ++opens) {
    HostFile file;
    switch (open_for_update(path, file)) {
      case OpenResult::opened:
        break;
      case OpenResult::missing:
        return CommitResult::missing;
      case OpenResult::failed:
        return CommitResult::not_written;
    }
    replaced = false;
    result = commit_on(drop, path, file, size_limit, hooks, waited_ms, record, replaced);
    user_list = file.id;
    close_file(file);  // lets the lock go
  }
  return result;
}
