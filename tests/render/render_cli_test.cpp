// The renderer's command line: help and version, option errors, failing
// outputs and interruption, none of which may leave a file behind.

#include "render_support.h"

#include "drum_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rendertest;

namespace
{

// A valid 120 BPM pattern with hits at ticks 0, 96 and 200, shared by the tests below so that a
// failure there comes from the options, the output path or the signal and not from the input.
std::vector<uint8_t> someBlob()
{
    return makeBlob (120, 0, { { 0, DRUM_PAD_KICK, 127 }, { 96, DRUM_PAD_SNARE, 100 }, { 200, DRUM_PAD_CRASH, 90 } });
}

TEST (RenderCli, HelpInTheUsualStyle)
{
    for (const char* flag : { "--help", "-h" })
    {
        const RunResult r = runRenderer ({ flag });
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.err, "");
        // rfind with position 0 can match only at the very start, so this tests that the help
        // begins with the usage line.
        EXPECT_EQ (r.out.rfind ("Usage: tallowmere-drum-render [OPTION]... INPUT\n", 0), 0u) << r.out;
        for (const char* option :
             { "-w, --wav=FILE", "-m, --midi=FILE", "-r, --rate=HZ", "-t, --tempo=BPM", "-n, --passes=N", "-c, --click",
               "--no-click", "-s, --stereo", "-v, --volume=GAIN", "-l, --list", "--library=DIR", "-h, --help",
               "-V, --version", "Exit status:", "FILE:LINE:COLUMN" })
            EXPECT_NE (r.out.find (option), std::string::npos) << option;
    }
}

TEST (RenderCli, Version)
{
    const RunResult r = runRenderer ({ "--version" });
    EXPECT_EQ (r.exitCode, 0);
    // The whole output is compared. The version macro has to be a string literal, because it is
    // joined to its neighbours at compile time.
    EXPECT_EQ (r.out, "tallowmere-drum-render (Tallowmere Drum Kit) " DRUMKIT_VERSION_STRING "\n");
}

TEST (RenderCli, OptionErrorsExitWithTwoAndWriteNothing)
{
    const struct
    {
        std::vector<std::string> args;  // "IN", "OUT" and "MID" stand for paths
        const char* message;
    } cases[] = {
        { { "IN" }, "nothing to write: give --wav FILE, --midi FILE or both" },
        { { "-w", "OUT" }, "missing INPUT" },
        { { "-w", "OUT", "IN", "IN" }, "unexpected argument '" },
        { { "-r", "7999", "-w", "OUT", "IN" }, "invalid sample rate '7999' (8000 to 384000)" },
        { { "-r", "384001", "-w", "OUT", "IN" }, "invalid sample rate '384001' (8000 to 384000)" },
        { { "-r", "48k", "-w", "OUT", "IN" }, "invalid sample rate '48k' (8000 to 384000)" },
        { { "-t", "39", "-w", "OUT", "IN" }, "invalid tempo '39' (40 to 240)" },
        { { "--tempo=241", "-w", "OUT", "IN" }, "invalid tempo '241' (40 to 240)" },
        { { "-n", "0", "-w", "OUT", "IN" }, "invalid number of passes '0' (1 to 10000)" },
        { { "-n", "10001", "-w", "OUT", "IN" }, "invalid number of passes '10001' (1 to 10000)" },
        { { "-v", "1.5", "-w", "OUT", "IN" }, "invalid volume '1.5' (0 to 1.4)" },
        { { "-v", "-0.1", "-w", "OUT", "IN" }, "invalid volume '-0.1' (0 to 1.4)" },
        { { "-v", "nan", "-w", "OUT", "IN" }, "invalid volume 'nan' (0 to 1.4)" },
        { { "-w", "OUT", "-m", "OUT", "IN" }, "--wav and --midi name the same file" },
        { { "--frobnicate", "-w", "OUT", "IN" }, "unrecognized option '--frobnicate'" },
        { { "-x", "-w", "OUT", "IN" }, "invalid option -- 'x'" },
        { { "IN", "-w" }, "option '-w' requires an argument" },
    };
    // Each case gets a fresh directory, so a file left by one case can't hide or cause a failure
    // in the next.
    for (const auto& c : cases)
    {
        ScratchDir dir;
        writeFile (dir.file ("in"), someBlob());
        std::vector<std::string> args;
        // Only an argument that equals a placeholder as a whole is replaced. Both uses of OUT
        // become the same path, which is what makes the case with -w OUT and -m OUT name one file
        // twice.
        for (const std::string& a : c.args)
            args.push_back (a == "IN" ? dir.file ("in") : a == "OUT" ? dir.file ("o.wav") : a);
        const RunResult r = runRenderer (args);
        EXPECT_EQ (r.exitCode, 2) << c.message;
        // Only the start of the error is compared, so an expected message may stop before a part
        // that changes from run to run, such as the scratch path after "unexpected argument '".
        EXPECT_EQ (r.err.rfind (std::string ("tallowmere-drum-render: ") + c.message, 0), 0u) << r.err;
        EXPECT_NE (r.err.find ("Try 'tallowmere-drum-render --help' for more information."), std::string::npos);
        EXPECT_EQ (dir.entries(), std::vector<std::string> { "in" }) << c.message;
    }
}

TEST (RenderCli, ReadsStandardInput)
{
    ScratchDir dir;
    writeFile (dir.file ("in"), someBlob());
    // Through a shell only to redirect standard input.
    const std::string command =
        std::string ("'") + TALLOWMERE_RENDER_EXE + "' -m '" + dir.file ("a.mid") + "' - < '" + dir.file ("in") + "'";
    ASSERT_EQ (std::system (command.c_str()), 0);
    MidiFile midi;
    std::string error;
    EXPECT_TRUE (parseMidi (readFile (dir.file ("a.mid")), midi, error)) << error;
}

TEST (RenderCli, AnOutputThatCannotBeWrittenLeavesNoOtherOutput)
{
    ScratchDir dir;
    writeFile (dir.file ("in"), someBlob());
    // The parent directory doesn't exist, so the MIDI file can't be created, while the WAV path
    // beside it is fine. The listing below then shows that the WAV is not left behind on its own.
    const std::string badMidi = dir.file ("no-such-dir/a.mid");
    const RunResult r = runRenderer ({ "-w", dir.file ("a.wav"), "-m", badMidi, dir.file ("in") });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "tallowmere-drum-render: cannot write " + badMidi + ": No such file or directory\n");
    EXPECT_EQ (dir.entries(), std::vector<std::string> { "in" });

    // An output path that is a directory: the rename fails, nothing is left.
    ASSERT_EQ (mkdir (dir.file ("taken.wav").c_str(), 0755), 0);
    const RunResult d = runRenderer ({ "-w", dir.file ("taken.wav"), dir.file ("in") });
    EXPECT_EQ (d.exitCode, 1);
    EXPECT_EQ (d.err.rfind ("tallowmere-drum-render: cannot write " + dir.file ("taken.wav") + ": ", 0), 0u) << d.err;
    EXPECT_EQ (dir.entries(), (std::vector<std::string> { "in", "taken.wav" }));
}

TEST (RenderCli, OutputReplacesAnExistingFileWithTheUsualMode)
{
    ScratchDir dir;
    writeFile (dir.file ("in"), someBlob());
    // These three bytes can't pass for a MIDI file, so a successful parse below proves that the
    // content was replaced.
    writeFile (dir.file ("a.mid"), { 'o', 'l', 'd' });
    // A child process inherits this mask, so the expected mode doesn't depend on the environment
    // of the test run: 0666 with 022 masked out gives 0644.
    const mode_t old = umask (022);
    const RunResult r = runRenderer ({ "-m", dir.file ("a.mid"), dir.file ("in") });
    // Restored before the assertion, which would otherwise leave the test early with the changed
    // mask still set for later tests.
    umask (old);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    MidiFile midi;
    std::string error;
    EXPECT_TRUE (parseMidi (readFile (dir.file ("a.mid")), midi, error)) << error;
    struct stat st;
    ASSERT_EQ (stat (dir.file ("a.mid").c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0644u);
}

TEST (RenderCli, InterruptedRenderLeavesNothingBehind)
{
    ScratchDir dir;
    writeFile (dir.file ("in"), someBlob());
    // The strings are built before the fork, so the child has nothing to allocate and goes
    // straight to execl.
    const std::string exe = TALLOWMERE_RENDER_EXE, in = dir.file ("in"), out = dir.file ("long.wav");
    // 40 passes at 40 BPM and 96000 Hz: over a gigabyte, far longer than we wait.
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl (exe.c_str(), exe.c_str(), "-r", "96000", "-t", "40", "-n", "40", "-w", out.c_str(), in.c_str(),
               static_cast<char*> (nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it copied from the test process.
        _exit (127);
    }
    // A failed fork returns -1, and kill with -1 would signal every process the user may signal,
    // so the test must stop here.
    ASSERT_GT (pid, 0);
    // Wait until the temporary file exists, that is, writing has begun.
    bool started = false;
    // Polls for about 10 seconds at most (1000 waits of 10 ms). A timeout is reported only after
    // the child has been signalled and reaped, so no renderer keeps running.
    for (int i = 0; i < 1000 && ! started; ++i)
    {
        for (const std::string& name : dir.entries())
            if (name.rfind (".long.wav.", 0) == 0)
                started = true;
        if (! started)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    kill (pid, SIGTERM);
    int status = 0;
    // Waiting also makes sure the child has ended before the directory is listed.
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (started);
    // The process must die of SIGTERM itself. A renderer that catches the signal to clean up and
    // then exits with a code of its own fails here.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM);
    EXPECT_EQ (dir.entries(), std::vector<std::string> { "in" });
}

}  // namespace
