#include "entry.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace launcher {

bool has_setup_switch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kSetupSwitch) != args.end();
}

namespace {

struct BuildJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
  std::string error;
};

void* run_build(void* data) {
  auto* job = static_cast<BuildJob*>(data);
  try {
    job->context = (*job->build)();
  } catch (const std::exception& error) {
    job->error = error.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

tl::expected<AppContext, std::string> build_on_big_stack(const std::function<AppContext()>& build) {
  BuildJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return tl::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                    pthread_create(&thread, &attr, run_build, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return tl::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  if (!job.context) return tl::unexpected("building the application context failed: " + job.error);
  return std::move(*job.context);
}

}  // namespace launcher
