#pragma once

// What the launcher tells its guard through the pipe, written and read by
// the code here only: the launcher writes with sendToGuard, the guard reads
// each line (forEachLine) with readGuardLine. Neither end allocates, takes a
// lock or uses stdio (the guard has no C library).
//
// One line a word: its name, its numbers (decimal), then its text as hex
// digits, so that any byte, a line feed too, comes through:
//
//   mark TEXT           the run's mark (every process of the run carries it)
//   group G DEV INO     the server's process group and the program its
//                       leader runs (killed at once, where others are asked)
//   empty               the close found nothing of the run left running
//   sweep               end what earlier runs of this user left
//   scratch TEXT        the scratch directory, removed once the run is gone
//   sessions TEXT       the directory of PHP's session files
//   medium TEXT         a file of the medium, read to see it went
//   place TEXT          the folder of the lock and the socket
//   lock DEV INO TEXT   the single-instance lock, by file identity
//   socket DEV INO TEXT the single-instance socket, likewise
//   sess DEV INO TEXT   a session file the server wrote (its name)
//   done                the close removed everything: nothing to do
//
// The launcher closing the pipe is what starts the guard's work.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace lv::posixproc {

enum class GuardWord {
    Mark,
    Group,
    Empty,
    Sweep,
    Scratch,
    Sessions,
    Medium,
    Place,
    Lock,
    Socket,
    Sess,
    Done,
};

namespace guardwords {

struct Shape
{
    GuardWord word;
    const char *name;
    int numbers;
    bool text;
};

constexpr Shape shapes[] = {
    {GuardWord::Mark, "mark", 0, true},       {GuardWord::Group, "group", 3, false},
    {GuardWord::Empty, "empty", 0, false},    {GuardWord::Sweep, "sweep", 0, false},
    {GuardWord::Scratch, "scratch", 0, true}, {GuardWord::Sessions, "sessions", 0, true},
    {GuardWord::Medium, "medium", 0, true},   {GuardWord::Place, "place", 0, true},
    {GuardWord::Lock, "lock", 2, true},       {GuardWord::Socket, "socket", 2, true},
    {GuardWord::Sess, "sess", 2, true},       {GuardWord::Done, "done", 0, false},
};

inline const Shape &shapeOf(GuardWord word)
{
    return shapes[static_cast<int>(word)];
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace guardwords

// The longest line either end handles: a path of PATH_MAX bytes as hex and
// three numbers.
constexpr size_t guardLineMax = 2 * PATH_MAX + 256;
// The most numbers a word carries.
constexpr int guardNumbersMax = 3;

// One line as the guard reads it; kept static there (it is large), so
// without initializers, which would put it in the program's data.
struct GuardLine
{
    GuardWord word;
    unsigned long long numbers[guardNumbersMax];
    char text[PATH_MAX];
};

// word with its numbers and text as one line into out (at least
// guardLineMax bytes); its length, or 0 when the text does not fit or holds
// a NUL (which no path or mark does).
inline size_t encodeGuardLine(char *out, GuardWord word, const unsigned long long *numbers,
                              const char *text, size_t textLen)
{
    const guardwords::Shape &shape = guardwords::shapeOf(word);
    if (shape.text && (textLen == 0 || textLen >= PATH_MAX || std::memchr(text, '\0', textLen)))
        return 0;
    size_t n = std::strlen(shape.name);
    std::memcpy(out, shape.name, n);
    for (int i = 0; i < shape.numbers; ++i) {
        char digits[24];
        int d = 0;
        unsigned long long v = numbers[i];
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        out[n++] = ' ';
        while (d)
            out[n++] = digits[--d];
    }
    if (shape.text) {
        static const char hex[] = "0123456789abcdef";
        out[n++] = ' ';
        for (size_t i = 0; i < textLen; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n++] = '\n';
    return n;
}

// A line (without its line feed) into *line; false for one that is no
// word, lacks a number or whose text is no even run of hex digits that
// fits cap bytes (the word's own limit: a session file's name is shorter
// than a path).
inline bool readGuardLine(const char *l, GuardLine *line)
{
    for (const guardwords::Shape &shape : guardwords::shapes) {
        const size_t len = std::strlen(shape.name);
        if (std::strncmp(l, shape.name, len) != 0 || (l[len] != ' ' && l[len] != '\0'))
            continue;
        const char *c = l + len;
        for (int i = 0; i < shape.numbers; ++i) {
            if (*c++ != ' ' || *c < '0' || *c > '9')
                return false;
            unsigned long long v = 0;
            for (; *c >= '0' && *c <= '9'; ++c)
                v = v > (~0ULL - 9) / 10 ? ~0ULL : v * 10 + static_cast<unsigned>(*c - '0');
            line->numbers[i] = v;
        }
        line->text[0] = '\0';
        if (shape.text) {
            if (*c++ != ' ')
                return false;
            size_t n = 0;
            for (; c[0] && c[1]; c += 2) {
                const int hi = guardwords::hexValue(c[0]);
                const int lo = guardwords::hexValue(c[1]);
                const char b = static_cast<char>(hi * 16 + lo);
                if (hi < 0 || lo < 0 || b == '\0' || n + 1 >= sizeof line->text) {
                    line->text[0] = '\0';
                    return false;
                }
                line->text[n++] = b;
            }
            line->text[n] = '\0';
            if (*c || n == 0) {
                line->text[0] = '\0';
                return false;
            }
        } else if (*c) {
            return false;
        }
        line->word = shape.word;
        return true;
    }
    return false;
}

// Writes one word to the guard's pipe (fd, -1 when there is no guard);
// false when it could not be written whole.
inline bool sendToGuard(int fd, GuardWord word, const unsigned long long *numbers = nullptr,
                        const char *text = nullptr, size_t textLen = 0)
{
    if (fd < 0)
        return false;
    char line[guardLineMax];
    const size_t len = encodeGuardLine(line, word, numbers, text, textLen);
    if (len == 0)
        return false;
    size_t done = 0;
    while (done < len) {
        const ssize_t w = ::write(fd, line + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

} // namespace lv::posixproc
