/* Holds the Wine desktop of a prefix open between the programs run in it.
 *
 * Wine closes a desktop a second after its last program has left and starts
 * it again (explorer.exe /desktop) for the next program that needs it, as a
 * child of that program: the new desktop process then holds that program's
 * standard error until the server ends, and whoever reads the program's
 * output (ctest, a script) waits that long for its end. Started by
 * tools/wine-prefix.sh with its output to /dev/null, this program starts the
 * desktop itself and stays on it, so that no program run later starts
 * another.
 *
 * It leaves once no program has been started in the prefix for IDLE seconds
 * (the start file's time, which tools/wine-run.sh renews at every start), so
 * that the server can end too.
 *
 * Usage: wine-desktop-keeper START-FILE READY-FILE IDLE (Windows paths);
 * READY-FILE is made once the desktop is up and removed at the end.
 */
#include <windows.h>
#include <stdlib.h>

static ULONGLONG ticks(FILETIME t) { return ((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime; }

/* Seconds since the start file was written; -1 when it is gone. */
static long long sinceLastStart(const char* startFile) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    FILETIME now;
    if (!GetFileAttributesExA(startFile, GetFileExInfoStandard, &a)) return -1;
    GetSystemTimeAsFileTime(&now);
    if (ticks(now) < ticks(a.ftLastWriteTime)) return 0;
    return (long long)((ticks(now) - ticks(a.ftLastWriteTime)) / 10000000u);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long long idle = atoll(argv[3]);
    /* Returns once the desktop process has made the desktop's window. */
    if (!GetDesktopWindow()) return 1;
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    for (;;) {
        Sleep(1000);
        const long long since = sinceLastStart(argv[1]);
        if (since < 0 || since >= idle) break;
    }
    DeleteFileA(argv[2]);
    return 0;
}
