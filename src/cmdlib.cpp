// Utility library: the fatal error routine, checked allocation and file
// access, file name editing, case-insensitive compares, time, byte order.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "compile.h"

static char errorcleanupfile[MAX_OS_PATH + 16];

void SetErrorCleanupFile(const char *path)
{
    if (!path) {
        errorcleanupfile[0] = 0;
        return;
    }
    if (strlen(path) >= sizeof(errorcleanupfile))
        Error("SetErrorCleanupFile: path too long");
    strcpy(errorcleanupfile, path);
}

void Error(const char *format, ...)
{
    va_list argptr;

    if (ErrorsDeferred()) {
        // On a worker: the message waits for the item's turn (threads).
        va_start(argptr, format);
        int len = vsnprintf(nullptr, 0, format, argptr);
        va_end(argptr);
        std::string message(len > 0 ? (size_t)len : 0, '\0');
        va_start(argptr, format);
        vsnprintf(&message[0], message.size() + 1, format, argptr);
        va_end(argptr);
        throw DeferredError{message};
    }

    printf("************ ERROR ************\n");
    va_start(argptr, format);
    vprintf(format, argptr);
    va_end(argptr);
    printf("\n");
    fflush(stdout);
    // A partly written output file must not survive a failed run.
    if (errorcleanupfile[0]) {
        remove(errorcleanupfile);
        errorcleanupfile[0] = 0;
    }
    if (parallelactive) {
        // Workers are still running: leave without the exit handlers,
        // which would tear down what they use. No output file is open
        // during a parallel stage.
        fflush(stderr);
        _exit(1);
    }
    exit(1);
}

void *SafeMalloc(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        Error("Malloc failure for %lu bytes", (unsigned long)size);
    return p;
}

FILE *SafeOpenRead(const char *filename)
{
    FILE *f = fopen(filename, "rb");
    if (!f)
        Error("Error opening %s: %s", filename, strerror(errno));
    return f;
}

FILE *SafeOpenWrite(const char *filename)
{
    FILE *f = fopen(filename, "wb");
    if (!f)
        Error("Error opening %s: %s", filename, strerror(errno));
    return f;
}

void SafeRead(FILE *f, void *buffer, int count)
{
    if (count < 0 || fread(buffer, 1, (size_t)count, f) != (size_t)count)
        Error("File read failure");
}

void SafeWrite(FILE *f, const void *buffer, int count)
{
    if (count < 0 || fwrite(buffer, 1, (size_t)count, f) != (size_t)count)
        Error("File write failure");
}

int filelength(FILE *f)
{
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    if (end < 0 || end > 0x7fffffffL)
        Error("File too large or unreadable");
    return (int)end;
}

int LoadFile(const char *filename, void **bufferptr)
{
    FILE *f = SafeOpenRead(filename);
    int length = filelength(f);
    char *buffer = (char *)SafeMalloc((size_t)length + 1);
    buffer[length] = 0;
    SafeRead(f, buffer, length);
    fclose(f);
    *bufferptr = buffer;
    return length;
}

void DefaultExtension(char *path, const char *extension)
{
    size_t len = strlen(path);
    if (len) {
        const char *src = path + len - 1;
        while (*src != '/' && src != path) {
            if (*src == '.')
                return;   // it has an extension
            src--;
        }
    }
    strcat(path, extension);
}

void StripExtension(char *path)
{
    int length = (int)strlen(path) - 1;
    while (length > 0 && path[length] != '.') {
        length--;
        if (path[length] == '/')
            return;   // no extension in the last component
    }
    if (length > 0)
        path[length] = 0;
}

int Tv_strncasecmp(const char *s1, const char *s2, int n)
{
    int c1, c2;

    while (1) {
        c1 = (unsigned char)*s1++;
        c2 = (unsigned char)*s2++;
        if (!n--)
            return 0;   // strings are equal until end point
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z')
                c1 -= ('a' - 'A');
            if (c2 >= 'a' && c2 <= 'z')
                c2 -= ('a' - 'A');
            if (c1 != c2)
                return -1;   // strings not equal
        }
        if (!c1)
            return 0;   // strings are equal
    }
}

int Tv_strcasecmp(const char *s1, const char *s2)
{
    return Tv_strncasecmp(s1, s2, 99999);
}

double I_FloatTime()
{
    return (double)time(nullptr);
}

// The files are little-endian; so is every host this compiler is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

int LittleLong(int l)
{
    return l;
}

short LittleShort(short l)
{
    return l;
}

float LittleFloat(float l)
{
    return l;
}
