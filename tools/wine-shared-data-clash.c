/* Two programs in one file, for tools/wine-shared-data-clash.sh.
 *
 * Built with MinGW (-DHEAP_LINE): a Windows program that waits for one line on its input, while
 * the script reads its process's heap from /proc (read through drive Z:, /proc/self would be
 * the Wine server's, which opens files for its processes).
 *
 * Built with gcc -shared: a library preloaded into Wine's loader that moves the program break
 * just past the page Wine maps at 0x7ffe0000 whenever the kernel placed the heap below it, as
 * address randomization does now and then by itself. */
#ifdef HEAP_LINE
#include <stdio.h>

/* Waits for one line on its input, so that the heap can be read from outside meanwhile. */
int main(void) {
    char line[16];
    return fgets(line, sizeof line, stdin) ? 0 : 1;
}
#else
#include <stdint.h>
#include <unistd.h>

__attribute__((constructor)) static void coverSharedUserData(void) {
    const uintptr_t pastPage = 0x7ffe1000;
    uintptr_t now = (uintptr_t)sbrk(0);
    if (now < pastPage) sbrk((intptr_t)(pastPage - now));
}
#endif
