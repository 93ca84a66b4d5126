// The row server: a process that has loaded the task once and starts each
// run as a fork of itself, with what a fresh process of its own would have.
//
// Requests come on standard input as fields, each its length in decimal
// digits (1 to 9), a ':' and that many bytes:
//   run  ID CWD OUTPUT INPUT UMASK ARGC ARGV... ENVC ENV... DIRC DIR...
//        COPYC FROM TO...
//   runs OUTPUT UMASK ENVC ENV... DIRC DIR... COPYC FROM TO... RUNC RUN...
//        where each RUN is  ID CWD INPUT ARGC ARGV... ENVC ENV...
//   kill ID SIGNAL
//   jobs N
// A run's process is the leader of a process group of its own. It sets its
// umask to UMASK (octal, 1 to 4 digits, at most 777), works in CWD, makes
// the directories DIR there (in order, none may exist), copies each regular
// file FROM to the new file TO with its mode and time stamps, opens OUTPUT
// (relative to CWD; made or truncated, a FIFO without a reader refused) for
// standard output and error, reads INPUT on standard input (a pipe), has
// exactly the environment entries ENV ("NAME=value"), the signal mask and
// dispositions the server was started with, and no other open file; then it
// runs the task with ARGV. All of this happens in the fork: a set-up that
// blocks holds up its own run only. ARGC, ENVC, DIRC and COPYC are counts
// of 1 to 6 decimal digits; an ID is 1 to 64 letters, digits, '.', '_' or
// '-'; no path, word or entry may hold a NUL byte, and ARGV is not empty.
// runs is RUNC runs (a count like the others) in one request, as if each
// were a run request of its own, in order: OUTPUT, UMASK, the DIRs and
// COPYs are each run's, and its environment is the ENV entries before
// RUNC with an entry of the run's own replacing the one of the same NAME,
// then the run's other entries. Each run is reported as a run request's
// is; one that does not parse is refused alone. Runs whose shared fields,
// RUNC times over, would exceed the longest field are all refused.
// jobs N lets at most N runs (0: any number, the start) be set up or
// running at once; later runs wait, in the order sent. kill sends SIGNAL (a
// signal's number) to the whole process group of the run ID; a run still
// waiting is dropped instead (reported failed with ECANCELED); an ID that
// has ended is ignored. When a run's first process ends, what is left of
// its group is killed (SIGKILL).
//
// Reports go to standard output, one line each, KIND ID VALUE:
//   started ID PID     its set-up is done and the task runs
//   failed ID ERRNO    it could not be set up or was dropped; nothing of it runs
//   ended ID STATUS    the exit status, or minus the number of the signal
//   refused ID REASON  the request was not taken; REASON is text to the end
//                      of the line, and ID is "*" when the request's own
//                      ID is unusable; the same reason goes to standard
//                      error as one line
// A run is reported started or failed once, then ended if it started. The
// reports are written as standard output takes them: a reader who stops
// reading never holds up the server.
//
// A request that is no request (a length that is not digits, an unknown
// kind, a count that is not one, the input ending inside a request) ends
// the server with status 2 and one line on standard error saying what was
// wrong. At the end of standard input, or on SIGTERM, SIGINT or SIGHUP, the
// server drops the waiting runs, sends SIGTERM to the group of every run,
// SIGKILL to those alive 10 seconds later, and exits once all have ended.
// A run's first process is killed if the server dies (SIGKILL). The server
// itself never runs task code and keeps a single thread.
#ifndef ZOR_ROW_SERVER_H
#define ZOR_ROW_SERVER_H

using TaskFunction = int (*)(int argc, char** argv);

// REQUIRES: called from main() before anything else, in a single thread.
// Returns the server's exit status: 0, or 2 after a request it could not read.
int serveRows(TaskFunction task);

#endif
