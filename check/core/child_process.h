#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/answer_records.h"

// A platform call that may crash or hang on a hostile file is made in a disposable copy of this
// program: started with a hidden verb, in a job object that ends it (and whatever it started)
// when the parent lets go, with no error dialog, and given a time limit.

// The hidden verb; not part of the usage text.
constexpr wchar_t kChildVerb[] = L"--child";

// What became of one request.
struct ChildAnswer {
  enum Outcome {
    kAnswered,    // `records` are its whole answer
    kEnded,       // it ended without an answer: `code` is its exit status, an exception code
                  // (0xC0000005 and the like) when it crashed; `text` what it wrote
    kEndedFromOutside,  // ended with no answer and no line of its own end: another process
                        // ended it (a signal under Wine), or a library called ExitProcess,
                        // which the platform tells no code of this program
                        // (`code` is its exit status)
    kTimedOut,    // still running at the time limit: it was ended; `text` what it wrote
    kNotStarted,  // `code` is the error from starting it
  };
  Outcome outcome = kNotStarted;
  DWORD code = 0;
  std::wstring text;  // all it wrote, its steps too
  std::vector<Record> records;
};

// One request: `custact-check --child REQUEST ARGUMENTS...` run in `directory`, ended when it
// has not ended within `timeLimit` milliseconds of its start. It inherits its standard output
// and error and the handles in `inherited`, no other.
struct ChildCall {
  std::wstring request;
  std::vector<std::wstring> arguments;
  std::wstring directory;  // its current directory; empty for this process's
  DWORD timeLimit;
  std::vector<HANDLE> inherited = {};
};

// Runs the calls, at most `atOnce` at a time; the answers in the calls' order.
std::vector<ChildAnswer> RunChildren(const std::vector<ChildCall>& calls, size_t atOnce);

struct RunningChild;

// Children that run side by side, at most `atOnce` at a time: a call starts when it is added, or
// as soon as a place is free. Any still running when this goes are ended with their jobs.
class ChildBatch {
 public:
  explicit ChildBatch(size_t atOnce);
  ~ChildBatch();
  ChildBatch(const ChildBatch&) = delete;
  ChildBatch& operator=(const ChildBatch&) = delete;

  // The call's place among the answers.
  size_t Add(const ChildCall& call);
  // Waits for every call added; their answers in the order they were added.
  std::vector<ChildAnswer> Wait();

 private:
  void StartWhilePlaces();

  size_t atOnce_;
  std::vector<ChildCall> calls_;
  std::vector<std::unique_ptr<RunningChild>> children_;
  size_t next_ = 0;
  size_t running_ = 0;
};

// "crashed with exception 0xc0000005", "ended with exit status 7 before answering", "did not end
// within 10 s", "a child process could not be started (error 2)": what a child that did not
// answer did. A child that could not start is the tool's own fault, not the file's.
std::wstring ChildFate(const ChildAnswer& answer, DWORD timeLimit);

// A child that was ended from outside ends the run, for nothing is known of what it was asked:
// a child relays it to its parent as it met it; the run itself says so on standard error, after
// its private folders are removed, and exits with kEndedFromOutside.
void EndIfEndedFromOutside(const ChildAnswer& answer);

// The child's side, as it ends by its own hand (a crash its filter sees, a fault of the tool's,
// a request it cannot serve): a line that tells its parent so, for no answer and no such line
// means that it was ended from outside.
void TellParentOfOwnEnd();

// The child's side, while it works: what it is doing now, a line of its own on standard output,
// so that a parent whose child never answers can say where it stopped.
constexpr wchar_t kStepMark = L'\x1E';
void TellParent(const std::wstring& step);
// The same, for a step about one of the input's names (an action): `step` shows it quoted, and
// `subject` carries it as it is, for the parent to act on.
void TellParentAbout(const std::wstring& step, const std::wstring& subject);
// The child's side, for a child of its own that did not answer: ends this process so that its
// parent sees the same, the grandchild's text and steps, then its crash or exit status, a time
// limit passed (this waits for the parent's, which must be later), or the tool's fault when it
// could not start.
[[noreturn]] void EndAsChild(const ChildAnswer& answer, DWORD timeLimit);
// The parent's side: the last step a child told, or empty; and that step's subject, or empty.
std::wstring LastStep(const std::wstring& text);
std::wstring LastStepSubject(const std::wstring& text);

// The child's side. One request: its name and the answer it gives for its arguments.
struct ChildRequest {
  const wchar_t* name;
  Answer (*answer)(const std::vector<std::wstring>& arguments);
};

// Serves `argv` (argv[1] is kChildVerb) with the matching request: no error dialog, and a crash
// ends this process as EndChildOnFault says. The answer, closed, goes to standard output as
// UTF-16, any text unchanged (standard error is the parent's, where a fault of the tool's own is
// told); the process then ends at once with status 0, before any library's detach code runs.
// Status 2 for an unknown request, or one that gives no answer.
int ServeChild(int argc, wchar_t** argv, const std::vector<ChildRequest>& requests);
