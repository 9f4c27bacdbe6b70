// The stand-in core's update download: fetching over HTTPS (or plain HTTP to this machine only)
// and one download of a verified artifact into a private folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrine::standin::update {

// Starts the HTTP client library once per process. Called on the caller's thread before any
// transfer thread runs, so the library's one-time state belongs to a thread that lives on.
void prepareClient();

// Whether an address may be fetched: https, or http to a loopback host.
bool fetchAllowed(const std::string& url);

struct Fetched {
  long status = 0;
  std::string body;
  std::string error;  // a transfer that failed; empty otherwise
};
// GET with certificate checks on, no redirects, at most `maxBytes` of body (more is an error).
Fetched fetch(const std::string& url, std::size_t maxBytes);

// What a download must bring: the verified size and SHA-256 of the artifact.
struct Target {
  std::string url;       // the verified address, as the UI knows it
  std::string fetchUrl;  // where its bytes are actually asked for (the same, or the release origin)
  std::string fileName;
  std::uint64_t size = 0;
  std::string sha256;
  std::filesystem::path folder;
};

struct Progress {
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  bool finished = false;
  std::optional<std::string> error;
};

// One transfer on its own thread. A cut transfer keeps its partial file under the temporary
// name, so a later download of the same artifact can resume it.
class Download {
 public:
  explicit Download(Target target);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // `ended` runs on the download's thread as its last step.
  void start(std::function<void()> ended);
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  bool running() const { return running_; }
  void join();
  Progress progress();
  const Target& target() const { return target_; }
  std::filesystem::path finalPath() const { return target_.folder / target_.fileName; }
  std::filesystem::path temporaryPath() const { return target_.folder / ("." + target_.fileName + ".download"); }

 private:
  void run();
  void fail(std::string error);

  Target target_;
  std::mutex mutex_;
  Progress progress_;
  // The outcome, published together with the end of the thread: whoever sees it may start the
  // next download of the same artifact.
  std::optional<std::string> outcomeError_;
  bool outcomeFinished_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace kestrine::standin::update
