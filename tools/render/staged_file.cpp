/*
 * Writes output through a temporary file that takes the target's name only at the end. The calls
 * must run open, write as often as needed, finish, then commit; the destructor discards whatever
 * was not committed. Each open file also tries to claim an entry in a static table, which the
 * signal handler reads to unlink leftovers before the process ends.
 */
#include "staged_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{

namespace
{

// Paths of unfinished temporary files, for the signal handler. Fixed storage,
// since a handler may only touch memory that is already there.
constexpr int cleanupSlots = 4;
constexpr std::size_t cleanupPathMax = 4096;
char cleanupPaths[cleanupSlots][cleanupPathMax];
// Nonzero marks a path the handler should remove. This type can be read and written whole even
// when a signal interrupts.
volatile std::sig_atomic_t cleanupUsed[cleanupSlots];

// Returns -1 when the path, with its terminating zero, doesn't fit or all slots are taken. The
// file then still works but isn't removed on a signal.
int claimSlot (const std::string& path)
{
    if (path.size() >= cleanupPathMax)
        return -1;
    for (int i = 0; i < cleanupSlots; ++i)
    {
        if (cleanupUsed[i] == 0)
        {
            std::memcpy (cleanupPaths[i], path.c_str(), path.size() + 1);
            // Set after the copy, because the handler uses the path as soon as it sees the flag.
            cleanupUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot (int slot)
{
    if (slot >= 0)
        cleanupUsed[slot] = 0;
}

extern "C" void removeUnfinishedAndExit (int sig)
{
    for (int i = 0; i < cleanupSlots; ++i)
        if (cleanupUsed[i] != 0)
            unlink (cleanupPaths[i]);
    // Restoring the default action before raising the signal again lets it end the process, so the
    // parent sees a death by signal, not a normal exit.
    std::signal (sig, SIG_DFL);
    std::raise (sig);
}

std::string directoryOf (const std::string& path)
{
    const std::size_t slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr (0, slash);
}

std::string baseNameOf (const std::string& path)
{
    const std::size_t slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

}  // namespace

void installInterruptCleanup()
{
    std::signal (SIGINT, removeUnfinishedAndExit);
    std::signal (SIGTERM, removeUnfinishedAndExit);
    std::signal (SIGHUP, removeUnfinishedAndExit);
}

StagedFile::~StagedFile() { discard(); }

bool StagedFile::open (const std::string& finalPath, std::string& error)
{
    target = finalPath;
    // Catches an empty path and one ending in '/'.
    if (baseNameOf (finalPath).empty())
    {
        error = "cannot write " + finalPath + ": not a file name";
        return false;
    }
    // Staying in the target's directory keeps the later rename within one file system. For
    // "out/a.wav" the template is "out/.a.wav.XXXXXX", and mkstemp overwrites the X's in place.
    std::string pattern = directoryOf (finalPath) + "/." + baseNameOf (finalPath) + ".XXXXXX";
    const int fd = mkstemp (&pattern[0]);
    if (fd < 0)
    {
        error = "cannot write " + finalPath + ": " + std::strerror (errno);
        return false;
    }
    temporary = pattern;
    slot = claimSlot (temporary);

    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask (0);
    umask (mask);
    fchmod (fd, 0666 & ~mask);

    file = fdopen (fd, "wb");
    if (file == nullptr)
    {
        error = "cannot write " + finalPath + ": " + std::strerror (errno);
        // discard closes only the stream, which doesn't exist yet, so the descriptor is closed
        // here, after errno has gone into the message.
        close (fd);
        discard();
        return false;
    }
    return true;
}

void StagedFile::write (const void* data, std::size_t size)
{
    // After the first error later data is ignored, so finish reports the original cause.
    if (file == nullptr || writeErrno != 0 || size == 0)
        return;
    if (std::fwrite (data, 1, size, file) != size)
        writeErrno = errno != 0 ? errno : EIO;
}

bool StagedFile::finish (std::string& error)
{
    if (file == nullptr)
    {
        error = "cannot write " + target + ": not open";
        return false;
    }
    int err = writeErrno;
    if (err == 0 && std::fflush (file) != 0)
        err = errno;
    // EINVAL means that the file doesn't support syncing, which isn't counted as a write failure.
    if (err == 0 && fsync (fileno (file)) != 0 && errno != EINVAL)
        err = errno;
    // Runs even after an earlier error, so the stream is released either way; err keeps the first
    // cause.
    if (std::fclose (file) != 0 && err == 0)
        err = errno;
    file = nullptr;
    if (err != 0)
    {
        error = "cannot write " + target + ": " + std::strerror (err);
        discard();
        return false;
    }
    return true;
}

bool StagedFile::commit (std::string& error)
{
    // Refuses a file that was never opened, is still open, or was already committed or discarded.
    if (temporary.empty() || file != nullptr)
    {
        error = "cannot write " + target + ": not finished";
        return false;
    }
    if (std::rename (temporary.c_str(), target.c_str()) != 0)
    {
        error = "cannot write " + target + ": " + std::strerror (errno);
        discard();
        return false;
    }
    // Released only after the rename, so a signal before it still finds the temporary path in the
    // table.
    releaseSlot (slot);
    slot = -1;
    temporary.clear();
    committed = true;
    return true;
}

// May be called repeatedly, since each step resets what it released.
void StagedFile::discard()
{
    if (file != nullptr)
    {
        std::fclose (file);
        file = nullptr;
    }
    if (! temporary.empty() && ! committed)
    {
        unlink (temporary.c_str());
        temporary.clear();
    }
    releaseSlot (slot);
    slot = -1;
}

}  // namespace render
