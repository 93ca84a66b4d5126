// zormkarf-rows: the row server of zormkarf (see row_server.h).
#include "row_server.h"
#include "task_main.h"

int main() { return serveRows(runTask); }
