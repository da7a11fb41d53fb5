// The application's writable place on Windows: the server runs as the user
// who started the launcher, so the place inherits the scratch directory's
// private access list. Reparse points are never entered.
#include "core/platform/win/WinPlatform.h"

#include <windows.h>

#include <string>

namespace lv {

namespace {

// Makes directories below a scratch or base directory, fills them with a copy of a tree and
// deletes them again. The public methods take ANSI paths, check the top directory themselves and
// pass wide paths to recursive helpers, which share one listing loop and this depth limit. At the
// limit the two directions differ: a copy that would go deeper reports failure, while a removal
// stops descending and leaves what it cannot empty. Nothing is rolled back, so a failed copy
// leaves its partial tree for the caller to remove.
constexpr int maxDepth = 64;

std::wstring wide(const QByteArray &bytes)
{
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    // The length is passed explicitly, so n counts no terminator; empty input gives n = 0 and an
    // empty string.
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), out.data(), n);
    return out;
}

bool isDots(const wchar_t *name)
{
    return (name[0] == L'.' && name[1] == 0) ||
           (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// Calls f for each entry but "." and "..", which would otherwise send the recursive callers round
// in circles or up to the parent.
template <class F> void forEachEntry(const std::wstring &dir, F f)
{
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!isDots(found.cFileName))
            f(found);
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
}

bool copyDir(const std::wstring &from, const std::wstring &to, int depth)
{
    if (depth > maxDepth)
        return false;
    bool whole = true;
    forEachEntry(from, [&](const WIN32_FIND_DATAW &e) {
        if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return; // a link is no part of an application's data
        const std::wstring src = from + L"\\" + e.cFileName;
        const std::wstring dst = to + L"\\" + e.cFileName;
        // The earlier result is tested last, so a failure does not stop the remaining entries from
        // being copied, yet still makes the result false. An existing target counts as a failure
        // too.
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            whole =
                ::CreateDirectoryW(dst.c_str(), nullptr) && copyDir(src, dst, depth + 1) && whole;
        else
            whole = ::CopyFileW(src.c_str(), dst.c_str(), TRUE)
                    // The medium's read-only mark must not come along.
                    && ::SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_NORMAL) && whole;
    });
    return whole;
}

void removeAll(const std::wstring &dir, int depth)
{
    forEachEntry(dir, [&](const WIN32_FIND_DATAW &e) {
        const std::wstring path = dir + L"\\" + e.cFileName;
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        if (e.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            ::SetFileAttributesW(path.c_str(),
                                 e.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ::DeleteFileW(path.c_str());
            return;
        }
        // A junction goes as itself, never entered.
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && depth < maxDepth)
            removeAll(path, depth + 1);
        ::RemoveDirectoryW(path.c_str());
    });
}

} // namespace

// An existing entry of that name is a failure, so true means the directory was newly made.
bool WinPlatform::makeServerDir(const QByteArray &scratch, const QByteArray &name)
{
    if (!isOwnDirectory(scratch))
        return false;
    const std::wstring dir = wide(scratch) + L"\\" + wide(name);
    return ::CreateDirectoryW(dir.c_str(), nullptr) != 0;
}

bool WinPlatform::copyTreeInto(const QByteArray &from, const QByteArray &base,
                               const QByteArray &relative)
{
    const DWORD a = ::GetFileAttributesA(from.constData());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) ||
        (a & FILE_ATTRIBUTE_REPARSE_POINT) || !isOwnDirectory(base))
        return false;
    std::wstring to = wide(base);
    // For "a/b" this makes base\a, then base\a\b. An empty relative path yields one empty part and
    // is refused.
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        to += L"\\" + wide(part);
        if (!::CreateDirectoryW(to.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        // ERROR_ALREADY_EXISTS also covers a file or a junction, so each level must prove to be a
        // real directory before the path goes through it.
        const DWORD t = ::GetFileAttributesW(to.c_str());
        if (t == INVALID_FILE_ATTRIBUTES || (t & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(t & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return copyDir(wide(from), to, 0);
}

void WinPlatform::removeServerDir(const QByteArray &dir)
{
    const DWORD a = ::GetFileAttributesA(dir.constData());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    const std::wstring path = wide(dir);
    // A link to a directory skips the emptying and is removed as itself below; its target keeps
    // its content.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        removeAll(path, 0);
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}

} // namespace lv
