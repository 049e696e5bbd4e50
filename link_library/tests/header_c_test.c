/* The public header compiles alone as C, and the shared library links and answers. */
#include <stdio.h>

#include "korvel_api.h"

int main(void) {
    uint32_t version = 0;
    if (Korvel_GetVersion(0, &version) != 0 || version != 0x00010001u) {
        fprintf(stderr, "unexpected library version %u\n", (unsigned)version);
        return 1;
    }
    return 0;
}
