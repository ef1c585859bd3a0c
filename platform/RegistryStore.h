#pragma once
// The registry of both programs: keys and typed values kept in hive files of one per-user
// folder (platform::RegistryDir()). Access is by path; no handle stays open.
//
// Semantics
// - Hives: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each in "<folder>/<HIVE NAME>.reg".
//   The other roots read as empty and refuse writes.
// - A key path is a '\'-separated list of key names; one leading and one trailing '\' are
//   ignored and "" is the hive's top key. An empty name, a name longer than 255 bytes or
//   holding a control byte makes the path invalid: it does not exist and cannot be created.
// - Key and value names compare without ASCII case and keep the spelling of their first
//   creation. "" is the default value. Values are raw bytes with a type (RegText.h); a
//   string is stored with its terminating NUL.
// - Enumeration: values in the order they were first set, subkeys by upper-cased name.
//
// Durability and sharing
// - Every write lands at once: under an exclusive flock on "<folder>/registry.lock" (and an
//   in-process mutex) the hive is reloaded when another process replaced it, changed, and
//   saved by writing "<hive>.tmp.<pid>", fsync and rename. A crash leaves the old or the new
//   hive, never a mixture; processes writing different values lose nothing.
// - Reads take no lock: a hive is only ever replaced whole. They are served from memory; a
//   change counter in the lock file (read and written with pread/pwrite, never mapped),
//   counted up by writers after each save, tells every process when another one has
//   written, and the hive file is checked at least once a second besides.
// - A lock held by another process is waited for a bounded time (SetLockWait, 0.5 s by
//   default). When a wait runs out, the lock is reported once and nobody waits again until
//   it has been had or another program has saved meanwhile (the lock changes hands, it is
//   not held for good): changes made meanwhile are kept in memory (reads see them) and saved,
//   on top of the hive as it is then, by the next write that gets the lock or by a thread
//   of the store as soon as the lock is free. SavePending tells whether they were saved.
// - The folder must be the user's own and not a link; access for others is taken away
//   before anything in it is read. A folder that fails the check is reported once and
//   neither read nor written.
// - Only a regular file of the user's own is read as a hive (opened without following a
//   link and without blocking, checked with fstat). A link or a file of another user in a
//   hive's place is reported once by name, reads as empty, and is renamed to
//   "<hive>.foreign-<yyyymmdd-hhmmss>" by the next save. Anything else of the user's own
//   that is no regular file is reported once, reads as empty and refuses writes.
// - A Batch groups many writes under one lock and one save.
// - A damaged hive (a bad line, a last line without its line end) loads leniently (bad
//   lines skipped), is copied aside once as "<hive>.corrupt-<yyyymmdd-hhmmss>" (the damaged
//   file's modification time; never an empty copy) and reported once per process through
//   platform::ReportError with the copy's name.
// - A hive that exists but cannot be read is left alone: it reads as empty and refuses writes.
//
// Errors: operations that change the registry throw platform::registry::Error with a text
// that says what failed; reads never throw. A Store may be used from several threads.
#include "RegText.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Value {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::string data;
};

struct ImportResult {
    bool ok = false;         // false: the file could not be read or is no registry text
    int errorNumber = 0;     // errno when !ok
    int failedLines = 0;     // lines skipped as bad or that could not be applied
};

class Store {
public:
    // The folder is created (mode 0700) at the first write.
    explicit Store(std::string folder);
    // Changes still waiting for the lock are saved when it is free by then.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Folder() const;
    // How long a lock held by another process is waited for.
    void SetLockWait(std::chrono::milliseconds limit);
    // Saves the changes that wait for a lock another process holds, waiting for it as a
    // write would (not at all once a wait has run out). Throws Error saying how many changes
    // were not saved when the lock is still held (they go on waiting), or when a save fails.
    // Programs call it at shut-down: changes still waiting when a program ends are lost.
    void SavePending();

    bool KeyExists(HKEY root, std::string_view path);
    // Creates the key and its missing parents. Throws Error.
    void CreateKey(HKEY root, std::string_view path);
    std::optional<Value> GetValue(HKEY root, std::string_view path, std::string_view name);
    // Sets a value; a missing key is created with its parents when create is true, else
    // Error is thrown. Throws Error on an invalid path or name (control bytes, too long),
    // data over 1 MiB, or a failed save.
    void SetValue(HKEY root, std::string_view path, std::string_view name, std::uint32_t type,
                  std::string_view data, bool create);
    std::vector<std::string> ValueNames(HKEY root, std::string_view path);
    std::vector<std::string> SubKeyNames(HKEY root, std::string_view path);
    // False when there was nothing to delete (a hive's top key is never deleted). Throws Error
    // when the save fails.
    bool DeleteValue(HKEY root, std::string_view path, std::string_view name);
    bool DeleteKeyTree(HKEY root, std::string_view path);

    // Whether writes to the hive can succeed (a hive of ours, its folder writable).
    bool IsWritable(HKEY root);

    // Applies a .reg text (grammar in RegText.h) in one batch. Lines that are bad or that
    // address a hive we do not keep are counted in failedLines. Throws Error when the
    // result cannot be saved.
    ImportResult ImportRegText(std::string_view text);
    ImportResult ImportRegFile(const std::string& fileName);

    // The key with its values and subkeys, depth first, as a REGEDIT4 text in the lossless
    // hive dialect (LF line ends). Importing it gives the same tree back.
    std::string ExportText(HKEY root, std::string_view path);

    // Groups writes of this thread: one exclusive lock from construction to the end of the
    // scope, one save per changed hive. When the folder cannot be written, every write inside
    // the batch throws Error as a single write would; when another process holds the lock,
    // the batch's changes wait for it as single ones do. Commit() saves at once (unless the
    // changes wait for the lock) and throws Error on failure; the destructor saves what is
    // left and only reports a failure as a debug line. Writes to another Store on the same
    // folder inside a batch would wait for the lock: don't.
    class Batch {
    public:
        explicit Batch(Store& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void Commit();

    private:
        Store& m_store;
    };

    struct Impl;

private:
    friend Store& DefaultStore();
    std::unique_ptr<Impl> m_impl;
};

// The store of the per-user registry folder (platform::RegistryDir()), made at first use.
Store& DefaultStore();

}  // namespace platform::registry
