// zormkarf: builds the ancillary response file of a source spectrum.
#include "task_main.h"

int main(int argc, char** argv) { return runTask(argc, argv); }
