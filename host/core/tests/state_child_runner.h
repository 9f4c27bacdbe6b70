// Runs of the state child (one program over the stand-in core and a given state file), shared by
// the state-file tests: through QProcess, or forked and exec'd where a test must kill it itself.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrine::standin::testing {

struct StateChildRun {
  bool finished = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  std::string out, err;
};

// One life of the state child over `state`, without this program's call log or script; `extra`
// is set on top (a script, a peer folder). A child still running after `timeoutMs` is killed.
inline StateChildRun runStateChild(const QString& state, const QStringList& args,
                                   const QProcessEnvironment& extra = QProcessEnvironment(), int timeoutMs = 120000) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KESTRINE_STANDIN_STATE"), state);
  env.remove(QStringLiteral("KESTRINE_STANDIN_CALL_LOG"));
  env.remove(QStringLiteral("KESTRINE_STANDIN_SCRIPT"));
  env.insert(extra);
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(KESTRINE_STANDIN_STATE_CHILD), args);
  StateChildRun r;
  if (!child.waitForFinished(timeoutMs)) {
    child.kill();
    child.waitForFinished();
    return r;
  }
  r.finished = true;
  r.status = child.exitStatus();
  r.code = child.exitCode();
  r.out = child.readAllStandardOutput().toStdString();
  r.err = child.readAllStandardError().toStdString();
  return r;
}

// What a run printed; the run must end normally with 0.
inline std::string stateChildOutput(const QString& state, const QStringList& args,
                                    const QProcessEnvironment& extra = QProcessEnvironment(), int timeoutMs = 120000) {
  const StateChildRun r = runStateChild(state, args, extra, timeoutMs);
  const std::string what = args.join(' ').toStdString();
  EXPECT_TRUE(r.finished) << what;
  EXPECT_EQ(r.status, QProcess::NormalExit) << what << ": " << r.err;
  EXPECT_EQ(r.code, 0) << what << ": " << r.err;
  return r.out;
}

// The state child's environment over `state`, made before any fork, so that the forked child
// only calls exec.
class StateChildExec {
 public:
  explicit StateChildExec(const std::string& state) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("KESTRINE_STANDIN_STATE=") || entry.starts_with("KESTRINE_STANDIN_CALL_LOG=")) continue;
      envText_.emplace_back(entry);
    }
    envText_.push_back("KESTRINE_STANDIN_STATE=" + state);
    for (auto& e : envText_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // Forks a state child with these arguments (after the program's path); its pid, or -1.
  pid_t spawn(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRINE_STANDIN_STATE_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execve(argv[0], argv.data(), envp_.data());
      _exit(127);
    }
    return pid;
  }

 private:
  std::vector<std::string> envText_;
  std::vector<char*> envp_;
};

}  // namespace kestrine::standin::testing
