// The whole task as a function: what the zormkarf program does with its
// command line, for the program itself and for the row server's runs.
#ifndef ZOR_TASK_MAIN_H
#define ZOR_TASK_MAIN_H

// REQUIRES: argv[0..argc-1] the command line (argv[argc] null), called at
// most once in a process that has run no other task code. Returns the exit
// status of the run.
int runTask(int argc, char** argv);

#endif
