// The render on the audio thread: no system call, on every instruction set.
// A child process renders a busy engine under the kernel's strict seccomp mode,
// where any system call but read, write and exit kills it.

#include "drum_engine.h"
#include "simd_paths.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace
{

using RenderDiscipline = simdtest::PerPath;

// Everything the audio callback asks of the engine, for many blocks: hits
// past the pool's size, the sequencer with clicks, outputs apart, aliased and
// overlapping, odd block sizes.
double busy_blocks (DrumEngine* e)
{
    static float out[1100];
    double sum = 0.0;
    for (int b = 0; b < 300; ++b)
    {
        for (int i = 0; i < 3; ++i)
            drum_engine_hit (e, (b * 7 + i) % DRUM_ENGINE_PAD_COUNT, 40 + (b * 13) % 88);
        if (b % 50 == 0)
            drum_engine_sync_transport (e, 1, b / 4.0, 90.0 + b);
        const int frames = 1 + (b * 37) % 512;
        float* second = b % 3 == 0 ? nullptr : b % 3 == 1 ? out + 550 : out + 3;
        drum_engine_render (e, out, second, frames);
        sum += out[0] + out[frames - 1];
    }
    return sum;
}

TEST_P (RenderDiscipline, MakesNoSystemCall)
{
    DrumEngine* e = drum_engine_create (48000.0);
    ASSERT_NE (e, nullptr);
    for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
        for (int step = 0; step < DRUM_ENGINE_STEPS_PER_LOOP; step += 1 + pad % 3)
            drum_engine_toggle_step (e, pad, step);
    drum_engine_toggle_play (e);

    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        close (fds[0]);
        if (prctl (PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            syscall (SYS_exit, 2);
        const double sum = busy_blocks (e);
        if (write (fds[1], &sum, sizeof sum) != (ssize_t) sizeof sum)
            syscall (SYS_exit, 3);
        syscall (SYS_exit, 0);  // exit_group is not allowed either
    }
    close (fds[1]);
    double sum = 0.0;
    const ssize_t got = read (fds[0], &sum, sizeof sum);
    close (fds[0]);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << (WIFSIGNALED (status) ? "killed by signal " + std::to_string (WTERMSIG (status)) + ": a system call"
                                 : "exit status " + std::to_string (WEXITSTATUS (status)));
    ASSERT_EQ (got, (ssize_t) sizeof sum);
    // The child rendered what this process renders.
    EXPECT_EQ (sum, busy_blocks (e));
    drum_engine_destroy (e);
}

INSTANTIATE_TEST_SUITE_P (Paths, RenderDiscipline, ::testing::ValuesIn (simdtest::paths()), simdtest::PathName());

}  // namespace
#endif
