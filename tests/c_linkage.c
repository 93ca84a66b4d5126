/* Compiled as C: includes the parameter library's public header, opens a
 * parameter file of its own through PFILES and reads one value. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "pil.h"

int main(void) {
    const char* base = getenv("TMPDIR");
    char dir[4096];
    char path[4200];
    char program[] = "clinkage";
    char word[] = "chatter=4";
    char* argv[] = {program, word, NULL};
    int chatter = 0;
    int status;
    FILE* file;

    /* The directory name is a mkdtemp template under TMPDIR, or under /tmp when TMPDIR is unset or
       empty. */
    snprintf(dir, sizeof dir, "%s/zormkarf-clinkage-XXXXXX", base && *base ? base : "/tmp");
    if (!mkdtemp(dir)) return 1;
    snprintf(path, sizeof path, "%s/clinkage.par", dir);
    file = fopen(path, "w");
    if (!file) return 1;
    /* The parameter defaults to 2 within 0 to 5, so reading 4 shows that the command-line word
       chatter=4 reached the library. */
    fputs("chatter,i,h,2,0,5,\"Chatter\"\n", file);
    fclose(file);
    /* PFILES must be set before PILInit, which finds the parameter file through it. */
    setenv("PFILES", dir, 1);

    status = PILInit(2, argv);
    if (status == PIL_OK) status = PILGetInt("chatter", &chatter);
    PILClose(1);
    /* Cleanup comes before the result is judged, so a failed read leaves no files behind. */
    remove(path);
    rmdir(dir);

    if (status != PIL_OK || chatter != 4) {
        fprintf(stderr, "C linkage read failed: status %d (%s), chatter %d\n", status,
                PIL_err_handler(status) ? PIL_err_handler(status) : "-", chatter);
        return 1;
    }
    printf("chatter = %d\n", chatter);
    return 0;
}
