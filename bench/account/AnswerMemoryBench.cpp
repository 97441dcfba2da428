// What a long answer of the web service costs the program in memory: the growth of the peak
// resident size (VmHWM, reset through /proc/self/clear_refs before each run) while the local
// test service sends blanks as fast as they are read. Neither a JSON answer (given up at its
// bound) nor a download (written to its file in pieces) may grow with the length of the body.
// The counter is the largest growth of the runs: memory the allocator keeps after the first run
// would hide the growth of the later ones.
//
//   build/bench/tvx_account_bench

#include "account/net/BoundedDownload.h"
#include "account/net/HttpClient.h"
#include "tests/support/TestWebService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using tvx::test::TestWebService;
using tvx::test::WebReply;

constexpr std::int64_t megabyte = 1024 * 1024;

/** A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read. */
long statusKb (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key + ":", 0) == 0)
            return std::stol (line.substr (key.size() + 1));
    return -1;
}

/** Sets the peak resident size back to the current one; false where the kernel does not allow. */
bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

/** An endless answer (the service sends at most the argument in MB, then holds the connection):
    the request must end at its bound whatever the service would send. */
void JsonAnswerEndless (benchmark::State& state)
{
    TestWebService service;
    double growthMb = 0.0;

    for (auto _ : state)
    {
        auto flood = WebReply::flood();
        flood.floodLimitBytes = state.range (0) * megabyte;
        service.queue ("GET", "/api/v1/sync", flood);

        if (! resetPeak())
        {
            state.SkipWithError ("the peak resident size cannot be reset here");
            return;
        }

        const auto before = statusKb ("VmRSS");
        const auto response = tvx::account::httpRequest ("GET", service.baseUrl() + "/api/v1/sync", {}, {}, 60000);
        growthMb = std::max (growthMb, (double) (statusKb ("VmHWM") - before) / 1024.0);

        if (response.status != 0)
            state.SkipWithError ("the answer was read whole");
        service.releaseHanging();
    }

    state.counters["peakGrowthMB"] = growthMb;
    state.counters["sentMB"] = (double) service.bodyBytesSent() / (double) megabyte / (double) state.iterations();
}

/** A download of the argument in MB, announced and whole, into a temporary file. */
void DownloadToFile (benchmark::State& state)
{
    struct Done : juce::URL::DownloadTaskListener
    {
        void finished (juce::URL::DownloadTask*, bool success) override
        {
            ok = success;
            over = true;
        }
        std::atomic<bool> over { false }, ok { false };
    };

    TestWebService service;
    const auto file = juce::File::createTempFile (".download");
    const auto length = state.range (0) * megabyte;
    double growthMb = 0.0;

    for (auto _ : state)
    {
        service.queue ("GET", "/installer.exe", WebReply::flood (length));
        Done done;

        if (! resetPeak())
        {
            state.SkipWithError ("the peak resident size cannot be reset here");
            return;
        }

        const auto before = statusKb ("VmRSS");
        auto task = tvx::account::BoundedDownloadTask::start (juce::URL (service.baseUrl() + "/installer.exe"), file, length, &done);

        while (task != nullptr && ! done.over)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        growthMb = std::max (growthMb, (double) (statusKb ("VmHWM") - before) / 1024.0);
        task.reset();

        if (! done.ok || file.getSize() != length)
            state.SkipWithError ("the download failed");
    }

    file.deleteFile();
    state.counters["peakGrowthMB"] = growthMb;
}
} // namespace

BENCHMARK (JsonAnswerEndless)->Arg (16)->Arg (64)->Arg (256)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (DownloadToFile)->Arg (16)->Arg (64)->Arg (256)->Iterations (3)->Unit (benchmark::kMillisecond);
