/* Stands in for the portable browser: notes its process id in started.txt
 * beside itself, then runs until a file named quit appears there (or for
 * two minutes at most), which it removes as it ends. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    char dir[MAX_PATH];
    GetModuleFileNameA(NULL, dir, sizeof dir);
    char *slash = strrchr(dir, '\\');
    if (slash)
        *slash = '\0';
    char path[MAX_PATH + 32];
    snprintf(path, sizeof path, "%s\\started.txt", dir);
    FILE *f = fopen(path, "a");
    if (f) {
        fprintf(f, "%lu\n", (unsigned long)GetCurrentProcessId());
        fclose(f);
    }
    snprintf(path, sizeof path, "%s\\quit", dir);
    for (int i = 0; i < 2400; ++i) {
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
            /* Taken away, so that whoever asked sees it was heard. */
            DeleteFileA(path);
            return 0;
        }
        Sleep(50);
    }
    return 0;
}
