// The row server: a process that has loaded the task once and starts each
// run as a fork of itself, with what a fresh process of its own would have.
//
// Requests come on standard input as fields, each its length in decimal
// digits, a ':' and that many bytes:
//   run  ID CWD OUTPUT INPUT SESSION UMASK ARGC ARGV... ENVC ENV...
//   kill ID SIGNAL
// A run's process works in CWD, reads INPUT on standard input (a pipe),
// writes standard output and error to the existing file OUTPUT, has exactly
// the environment entries ENV ("NAME=value"), the umask UMASK (octal), a
// session of its own when SESSION is "1", the signal mask and dispositions
// the server was started with, and no other open file; then it runs the
// task with ARGV. A kill sends SIGNAL to the run ID while it has not ended.
// Reports go to standard output, one line each:
//   started ID PID | failed ID ERRNO | ended ID STATUS
// STATUS is the exit status, or minus the number of the signal that ended
// the run. At the end of standard input, or on SIGTERM, SIGINT or SIGHUP,
// the server sends SIGTERM to every run, SIGKILL to those alive 10 seconds
// later, and exits once all have ended. The server itself never runs task
// code and keeps a single thread.
#ifndef ZOR_ROW_SERVER_H
#define ZOR_ROW_SERVER_H

using TaskFunction = int (*)(int argc, char** argv);

// REQUIRES: called from main() before anything else, in a single thread.
// Returns the server's exit status: 0, or 2 after a request it could not read.
int serveRows(TaskFunction task);

#endif
