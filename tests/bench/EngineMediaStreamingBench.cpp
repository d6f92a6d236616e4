// Time to first frame and peak memory of a long video in the bundle, each run a
// fresh child process (bench_EngineMediaHost: the bridge view controller on
// WebKitGTK). Run under `dbus-run-session -- xvfb-run -a`.
//
//   BM_Reference_BlobMedia/MB  the blob form: the same file by its file-marker
//                              address, which the runtime still fetches whole
//                              through the scheme into a blob before the element
//                              plays it (the form of every local address before
//                              bundle media streamed)
//   BM_StreamedMedia/MB        the bundle address, streamed from the asset
//                              handler's loopback media origin
//   BM_PairedMedia/MB          the two in turn; "time_ratio" and "memory_ratio" are
//                              the medians of streamed over blob, pair by pair
//
// MB is the video's size (20 and 200). The time is the time to first frame; the
// counters are file_MB, the medians of peak_MB (the host's process tree: its own,
// WebKit's web and network processes) and peak_per_file (peak over the file's size),
// and failed_tries. The videos
// (640x360 noise in VP8 at about 9 Mbit/s with an Opus tone, in WebM) are made with
// gst-launch-1.0 at the first run and kept in $TMPDIR/keelson-bench-media.

#include "Platform/Gtk/WebKitEnvironment.h"
#include "tests/bench/BenchAppPackage.h"
#include "tests/bench/EngineBenchMain.h"
#include "tests/bench/PairedRuns.h"
#include "tests/support/ChildProgram.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double megabyte = 1024.0 * 1024.0;

// What the generator writes per frame at these settings, measured: the frame count
// for a size.
constexpr double bytesPerFrame = 44'000;

// What the program printed, once it ended well; nothing (the reason in `failure`)
// otherwise.
std::optional<std::string> runToEnd(std::vector<std::string> words, std::string& failure)
{
    const auto program = words.front();
    auto run = testing_support::runChildProgram(std::move(words), failure);
    if (run && run->exitStatus != 0)
        failure = program + " failed: " + run->err;
    return run && run->exitStatus == 0 ? std::optional(run->out) : std::nullopt;
}

// The video of about that many MB, made once.
std::optional<std::filesystem::path> video(int megabytes, std::string& failure)
{
    const char* temporary = std::getenv("TMPDIR");
    auto folder = std::filesystem::path(temporary ? temporary : "/tmp") / "keelson-bench-media";
    auto file = folder / ("film-" + std::to_string(megabytes) + "mb.webm");
    if (std::filesystem::exists(file))
        return file;
    std::filesystem::create_directories(folder);
    const auto frames = static_cast<long>(megabytes * megabyte / bytesPerFrame);
    const auto audioBuffers = frames * 48000 / 30 / 1024 + 1;
    auto partial = file.string() + ".partial";
    std::istringstream pipeline(
        "videotestsrc num-buffers=" + std::to_string(frames) +
        " pattern=snow ! video/x-raw,width=640,height=360,framerate=30/1 ! vp8enc target-bitrate=16000000 "
        "deadline=1 cpu-used=16 keyframe-max-dist=60 threads=3 ! queue ! mux. audiotestsrc num-buffers=" +
        std::to_string(audioBuffers) +
        " ! audio/x-raw,rate=48000,channels=2 ! opusenc ! queue ! mux. webmmux name=mux ! filesink location=" +
        partial);
    std::vector<std::string> words{"gst-launch-1.0", "-q"};
    for (std::string word; pipeline >> word;)
        words.push_back(word);
    if (!runToEnd(words, failure))
        return std::nullopt;
    std::filesystem::rename(partial, file);
    return file;
}

// An app package whose start page defines playFilm(address): a muted <video> (no
// sound device on the benchmark machines) that sets window.mediaResult to
// {firstFrameMs} five seconds after its playback passed 0.
struct FilmPackage {
    explicit FilmPackage(const std::filesystem::path& film)
    {
        package.writeConfig("{}");
        package.write("public/index.html", R"html(<!doctype html><html><body style="margin:0;background:#000">
<script>
window.playFilm = function (address) {
  const film = document.createElement('video');
  film.muted = true;
  film.width = 640;
  film.height = 360;
  document.body.appendChild(film);
  film.addEventListener('error', function () { window.mediaResult = {error: film.error.code}; });
  film.addEventListener('timeupdate', function first() {
    if (film.currentTime <= 0) return;
    film.removeEventListener('timeupdate', first);
    const firstFrameMs = performance.now() - began;
    setTimeout(function () { window.mediaResult = {firstFrameMs: firstFrameMs}; }, 5000);
  });
  const began = performance.now();
  film.src = address;
  film.play().catch(function () {});
};
</script></body></html>)html");
        // The bundle's own copy; a link out of the bundle would not be served.
        std::filesystem::create_directories(package.path("public/media"));
        std::error_code linked;
        std::filesystem::create_hard_link(film, filmPath(), linked);
        if (linked)
            std::filesystem::copy_file(film, filmPath());
    }
    std::filesystem::path filmPath() const { return package.path("public/media/film.webm"); }

    bench_support::BenchAppPackage package;
};

FilmPackage* filmPackage(int megabytes, std::string& failure)
{
    static std::map<int, std::unique_ptr<FilmPackage>> made;
    auto& package = made[megabytes];
    if (!package) {
        auto film = video(megabytes, failure);
        if (!film)
            return nullptr;
        package = std::make_unique<FilmPackage>(*film);
    }
    return package.get();
}

struct Playback {
    double firstFrameMs = 0;
    double peakMB = 0;
    double fileMB = 0;
};

enum class Form { blob, streamed };

std::optional<Playback> playOnce(Form form, int megabytes, std::string& failure)
{
    auto* film = filmPackage(megabytes, failure);
    if (!film)
        return std::nullopt;
    auto address =
        form == Form::streamed ? std::string("media/film.webm") : "/_keelson_file_" + film->filmPath().string();
    // A data container of its own: the WebKit processes of the run before may still be
    // letting go of theirs.
    testing_support::TemporaryDirectory data;
    auto said = runToEnd(
        {ENGINE_MEDIA_HOST, film->package.resources().parent_path().string(), data.path().string(), address}, failure);
    if (!said)
        return std::nullopt;
    std::istringstream lines(*said);
    std::string key;
    Playback playback;
    double peakKilobytes = 0;
    while (lines >> key) {
        if (key == "first-frame-ms")
            lines >> playback.firstFrameMs;
        else if (key == "peak-kb")
            lines >> peakKilobytes;
    }
    playback.peakMB = peakKilobytes / 1024.0;
    playback.fileMB = static_cast<double>(std::filesystem::file_size(film->filmPath())) / megabyte;
    return playback;
}

// The blob form of a 200 MB film fails now and then (about one run in five here: the
// blob is made, then the element reports MEDIA_ERR_SRC_NOT_SUPPORTED): a run is tried
// up to five times, and the failed tries are counted.
std::optional<Playback> play(Form form, int megabytes, std::string& failure, int& failedTries)
{
    for (int tries = 0; tries < 5; ++tries) {
        if (auto playback = playOnce(form, megabytes, failure))
            return playback;
        ++failedTries;
    }
    return std::nullopt;
}

void runForm(benchmark::State& state, Form form)
{
    platform::gtk::prepareWebKitEnvironment();
    std::vector<double> peaks, perFile;
    double fileMB = 0;
    int failedTries = 0;
    for (auto _ : state) {
        std::string failure;
        auto playback = play(form, static_cast<int>(state.range(0)), failure, failedTries);
        if (!playback) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(playback->firstFrameMs / 1000.0);
        peaks.push_back(playback->peakMB);
        perFile.push_back(playback->peakMB / playback->fileMB);
        fileMB = playback->fileMB;
    }
    state.counters["file_MB"] = fileMB;
    state.counters["peak_MB"] = bench_support::median(peaks);
    state.counters["peak_per_file"] = bench_support::median(perFile);
    state.counters["failed_tries"] = failedTries;
}

void BM_Reference_BlobMedia(benchmark::State& state) { runForm(state, Form::blob); }
void BM_StreamedMedia(benchmark::State& state) { runForm(state, Form::streamed); }

void BM_PairedMedia(benchmark::State& state)
{
    platform::gtk::prepareWebKitEnvironment();
    std::vector<double> timeRatios, memoryRatios;
    bool blobFirst = true;
    int failedTries = 0;
    for (auto _ : state) {
        std::string failure;
        const auto megabytes = static_cast<int>(state.range(0));
        auto first = play(blobFirst ? Form::blob : Form::streamed, megabytes, failure, failedTries);
        auto second =
            first ? play(blobFirst ? Form::streamed : Form::blob, megabytes, failure, failedTries) : std::nullopt;
        if (!second) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const auto& blob = blobFirst ? *first : *second;
        const auto& streamed = blobFirst ? *second : *first;
        timeRatios.push_back(streamed.firstFrameMs / blob.firstFrameMs);
        memoryRatios.push_back(streamed.peakMB / blob.peakMB);
        state.SetIterationTime((blob.firstFrameMs + streamed.firstFrameMs) / 1000.0);
        blobFirst = !blobFirst;
    }
    state.counters["time_ratio"] = bench_support::median(timeRatios);
    state.counters["memory_ratio"] = bench_support::median(memoryRatios);
    state.counters["failed_tries"] = failedTries;
}

BENCHMARK(BM_Reference_BlobMedia)->Arg(20)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedMedia)->Arg(20)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedMedia)->Arg(200)->Iterations(3)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runInterleavedBenchmarks(argc, argv); }
