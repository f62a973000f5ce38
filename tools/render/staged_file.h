// An output file that appears under its final name only once it is complete:
// it is written to a hidden temporary file in the target directory and renamed
// over the target on commit. Anything not committed is removed, also when the
// program is interrupted by SIGINT, SIGTERM or SIGHUP.

#ifndef TALLOWMERE_RENDER_STAGED_FILE_H
#define TALLOWMERE_RENDER_STAGED_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace render
{

class StagedFile
{
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    // Creates the temporary file beside finalPath. False with a message on failure.
    bool open (const std::string& finalPath, std::string& error);

    // Appends bytes; errors are remembered and reported by finish().
    void write (const void* data, std::size_t size);

    // Flushes, syncs and closes the temporary file (still under its temporary
    // name). False with a message when anything written failed.
    bool finish (std::string& error);

    // Renames the finished file to its final name.
    bool commit (std::string& error);

    // Removes the temporary file (or nothing, once committed).
    void discard();

    const std::string& finalPath() const { return target; }

private:
    std::string target;
    std::string temporary;
    std::FILE* file = nullptr;
    int slot = -1;       // entry in the interrupt cleanup table
    int writeErrno = 0;  // first write error
    bool committed = false;
};

// Installs the handlers that remove unfinished temporary files when the
// program is interrupted. Call once at start-up.
void installInterruptCleanup();

}  // namespace render

#endif
