#include "core/platform/win/WinCleanUp.h"

#include "core/platform/win/WinHandle.h"

#include <QList>

#include <windows.h>
#include <winternl.h>
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

// ntdll has it; winternl.h does not declare it.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

namespace lv {
namespace win {

namespace {

constexpr NTSTATUS statusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS statusAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS statusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS statusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS statusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr auto fileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

// Deeper trees than this are left in place rather than holding a handle
// per level without end.
constexpr int maxTreeDepth = 128;

// No right to write, not even attributes: Wine would open the file for
// writing, which fails on a read-only file for anyone but root and waits on
// nothing else. A read-only file is reopened for its attribute alone.
constexpr ACCESS_MASK fileAccess = DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK dirAccess = fileAccess | FILE_LIST_DIRECTORY;
constexpr ACCESS_MASK lookAccess = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

std::wstring wide(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    std::wstring text(size_t(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), &text[0], n);
    return text;
}

QByteArray narrow(const wchar_t *text, int length)
{
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    QByteArray bytes(std::max(n, 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text, length, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    default:
        return EACCES;
    }
}

int errnoOfStatus(NTSTATUS status)
{
    return errnoOf(::RtlNtStatusToDosError(status));
}

struct Entry {
    std::wstring name; // as the file system spells it
    QByteArray bytes; // the same in the ANSI code page, for sorting and telling
    DWORD attributes = 0; // as listed
    LONGLONG id = 0; // the file's number, as listed
};

bool lessIgnoringCase(const Entry &a, const Entry &b)
{
    const int c = qstricmp(a.bytes.constData(), b.bytes.constData());
    return c != 0 ? c < 0 : a.bytes < b.bytes;
}

// Calls f with each entry of the directory dir, "." and ".." included,
// from the start; false when the listing failed before its end.
template <class F>
bool forEachEntry(HANDLE dir, F f)
{
    const DWORD size = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[size]);
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(dir, cls, buffer.get(), size)) {
        cls = FileIdBothDirectoryInfo;
        const char *at = buffer.get();
        for (;;) {
            const auto *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            if (!f(*e))
                return true;
            if (e->NextEntryOffset == 0)
                break;
            at += e->NextEntryOffset;
        }
    }
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// The entries of dir, without those beginning with a dot, sorted without
// regard to case.
QList<Entry> entriesOf(HANDLE dir)
{
    QList<Entry> entries;
    forEachEntry(dir, [&](const FILE_ID_BOTH_DIR_INFO &e) {
        const int length = int(e.FileNameLength / sizeof(WCHAR));
        if (length > 0 && e.FileName[0] != L'.')
            entries.append(Entry{std::wstring(e.FileName, size_t(length)), narrow(e.FileName, length), e.FileAttributes,
                                 e.FileId.QuadPart});
        return true;
    });
    std::sort(entries.begin(), entries.end(), lessIgnoringCase);
    return entries;
}

bool hasEntries(HANDLE dir)
{
    bool found = false;
    const bool listed = forEachEntry(dir, [&](const FILE_ID_BOTH_DIR_INFO &e) {
        const wchar_t *name = e.FileName;
        const size_t length = e.FileNameLength / sizeof(WCHAR);
        const bool dots = (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
        found = !dots;
        return dots;
    });
    return found || !listed;
}

// name opened relative to the directory parent; a reparse point is opened
// as itself, never followed.
Handle openAt(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG options, ULONG nameFlags,
              NTSTATUS *status)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = USHORT(std::min<size_t>(name.size() * sizeof(WCHAR), 0xfffe));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, nameFlags, parent, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    *status = ::NtCreateFile(&h, access, &attributes, &io, nullptr, 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                             options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return Handle(*status >= 0 ? h : nullptr);
}

// What an entry turned out to be once opened.
struct Opened {
    Handle handle;
    DWORD attributes = 0;
    bool directory = false;
    bool deletable = false; // opened with DELETE
    ULONG nameFlags = 0; // how its name was looked up

    bool isLink() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
};

bool attributesOf(HANDLE h, DWORD *attributes)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    *attributes = tag.FileAttributes;
    return true;
}

// Opens the entry name of parent as what it is now: a directory with the
// right to list it, anything else without. Where the right to delete is
// refused (someone holds it unshared, or the access list says no), a
// directory is still opened, to be emptied.
Opened openEntry(HANDLE parent, const std::wstring &name, ULONG nameFlags, NTSTATUS *status)
{
    for (int tries = 0; tries < 8; ++tries) {
        Opened o;
        o.directory = true;
        o.deletable = true;
        o.nameFlags = nameFlags;
        o.handle = openAt(parent, name, dirAccess, FILE_DIRECTORY_FILE, nameFlags, status);
        if (!o.handle && (*status == statusAccessDenied || *status == statusSharingViolation)) {
            o.deletable = false;
            o.handle = openAt(parent, name, dirAccess & ~DELETE, FILE_DIRECTORY_FILE, nameFlags, status);
        }
        if (!o.handle && *status == statusNotADirectory) {
            o.directory = false;
            o.deletable = true;
            o.handle = openAt(parent, name, fileAccess, FILE_NON_DIRECTORY_FILE, nameFlags, status);
            // Swapped for a directory between the two looks: once more.
            if (!o.handle && *status == statusFileIsADirectory)
                continue;
        }
        if (o.handle && !attributesOf(o.handle.get(), &o.attributes))
            return Opened();
        return o;
    }
    return Opened();
}

// The name the OS gives the open file or directory, without its drive.
std::wstring nameOf(HANDLE h)
{
    const DWORD size = sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR);
    std::unique_ptr<char[]> buffer(new char[size]);
    if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer.get(), size))
        return std::wstring();
    const auto *info = reinterpret_cast<const FILE_NAME_INFO *>(buffer.get());
    return std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR));
}

// The one entry name of dir, as its listing shows it.
bool lookUp(HANDLE dir, const std::wstring &name, Entry *entry)
{
    const ULONG size = sizeof(FILE_ID_BOTH_DIR_INFO) + 32768 * sizeof(WCHAR);
    std::unique_ptr<char[]> buffer(new char[size]);
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(name.c_str());
    mask.Length = mask.MaximumLength = USHORT(std::min<size_t>(name.size() * sizeof(WCHAR), 0xfffe));
    IO_STATUS_BLOCK io;
    if (::NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buffer.get(), size, FileIdBothDirectoryInformation,
                             TRUE, &mask, TRUE)
        < 0)
        return false;
    const auto *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer.get());
    const int length = int(e->FileNameLength / sizeof(WCHAR));
    *entry = Entry{std::wstring(e->FileName, size_t(length)), narrow(e->FileName, length), e->FileAttributes,
                   e->FileId.QuadPart};
    return true;
}

// The file's number (FileInternalInformation), also for what is not a disk
// file, as a FIFO under Wine.
bool fileNumber(HANDLE h, LONGLONG *number)
{
    LARGE_INTEGER info;
    IO_STATUS_BLOCK io;
    if (::NtQueryInformationFile(h, &io, &info, sizeof info, fileInternalInformation) < 0)
        return false;
    *number = info.QuadPart;
    return true;
}

std::wstring joined(const std::wstring &dir, const std::wstring &name)
{
    if (dir.empty())
        return std::wstring();
    return (dir.back() == L'\\' ? dir : dir + L'\\') + name;
}

bool sameName(const std::wstring &a, const std::wstring &b)
{
    return !a.empty()
           && ::CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

bool ownedBy(HANDLE h, const TokenSids &sids)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    const bool own = isOwnSid(owner, sids);
    ::LocalFree(sd);
    return own;
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return ::GetFileInformationByHandle(a, &ia) && ::GetFileInformationByHandle(b, &ib)
           && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh
           && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Marks the open file or directory for deletion (it goes when the last
// handle to it closes); a read-only one loses the attribute first, as
// unlink on POSIX does not ask. 0 or the Win32 error. (Wine 8 has no
// FileDispositionInfoEx, which could ignore the attribute, nor its POSIX
// semantics: the classic form serves both.)
DWORD dispose(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    FILE_BASIC_INFO basic;
    if (error != ERROR_ACCESS_DENIED || !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
        || !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
        return error;
    // The same file once more, by its handle, with the right to change its
    // attributes. (Under Wine an ordinary user cannot: the file stays.)
    const Handle writable(::ReOpenFile(h, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!writable)
        return error;
    // Zero times leave the times as they are.
    FILE_BASIC_INFO changed = {};
    const DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                           | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    changed.FileAttributes = basic.FileAttributes & settable;
    if (changed.FileAttributes == 0)
        changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(writable.get(), FileBasicInfo, &changed, sizeof changed))
        return error;
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        return ERROR_SUCCESS;
    const DWORD again = ::GetLastError();
    changed.FileAttributes = basic.FileAttributes & (settable | FILE_ATTRIBUTE_READONLY);
    ::SetFileInformationByHandle(writable.get(), FileBasicInfo, &changed, sizeof changed);
    return again;
}

// One removal walk. Windows opens a link as itself and deletes the file
// object. Wine 8 opens a Unix symbolic link as what it points to, whatever
// FILE_OPEN_REPARSE_POINT says, shows a link to a file as a plain file, and
// deletes by the path it resolved (with realpath) after the open, when the
// last handle closes and that path still names the same file. So under
// Wine an entry counts as itself only when its listing shows no reparse
// point, its handle has the listed file number (it was not reached through
// a link swapped in after the listing) and the name its handle resolves to
// is its own (not a link's target); anything else is a link, neither
// entered nor deleted, left in place.
class TreeWalk
{
public:
    TreeWalk() : _sids(currentSids()), _wine(runsOnWine()) {}

    // Under Wine: where an entry's handle must say it is (its parent's name
    // and its own); empty elsewhere.
    std::wstring nameBelow(const std::wstring &dirName, const std::wstring &name) const
    {
        return _wine ? joined(dirName, name) : std::wstring();
    }
    bool isItself(HANDLE h, const Entry &listed, const std::wstring &expected) const
    {
        if (!_wine)
            return true;
        LONGLONG number = 0;
        return !(listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && fileNumber(h, &number) && number == listed.id
               && sameName(nameOf(h), expected);
    }
    // The top of a walk, the entry name of parent.
    bool topIsItself(HANDLE parent, HANDLE h, const std::wstring &name, std::wstring *topName) const
    {
        if (!_wine)
            return true;
        Entry listed;
        *topName = joined(nameOf(parent), name);
        return lookUp(parent, name, &listed) && isItself(h, listed, *topName);
    }
    bool own(HANDLE h) const { return ownedBy(h, _sids); }

    void emptyDir(HANDLE dir, const std::wstring &dirName, const QByteArray &path, int depth,
                  const DirectoryOps::RemovalRetry &retry)
    {
        for (const Entry &e : entriesOf(dir)) {
            const QByteArray sub = path + '\\' + e.bytes;
            const std::wstring subName = nameBelow(dirName, e.name);
            NTSTATUS status;
            Opened o = openEntry(dir, e.name, 0, &status);
            if (!o.handle || !isItself(o.handle.get(), e, subName))
                continue;
            if (o.isLink() || !o.directory) {
                // A file, or a link as itself: never entered.
                dispose(o.handle.get());
                continue;
            }
            if (!own(o.handle.get()))
                continue;
            if (depth < maxTreeDepth)
                emptyDir(o.handle.get(), subName, sub, depth + 1, retry);
            removeDir(dir, e.name, o, subName, sub, depth, retry);
        }
    }

    // Removes the emptied directory o, the entry name of parent. Before each
    // further attempt it is emptied once more, so an entry swapped in
    // meanwhile does not keep it.
    void removeDir(HANDLE parent, const std::wstring &name, Opened &o, const std::wstring &dirName,
                   const QByteArray &path, int depth, const DirectoryOps::RemovalRetry &retry)
    {
        for (int attempt = 1;; ++attempt) {
            const int err = removeDirNow(parent, name, o, dirName);
            if (err == 0) {
                if (retry)
                    retry(path, attempt, 0);
                return;
            }
            if (!retry || !retry(path, attempt, err))
                return;
            // One attempt each for what lies inside: their own retries were had.
            if (err == ENOTEMPTY && depth < maxTreeDepth)
                emptyDir(o.handle.get(), dirName, path, depth + 1, DirectoryOps::RemovalRetry());
        }
    }

private:
    int removeDirNow(HANDLE parent, const std::wstring &name, Opened &o, const std::wstring &dirName)
    {
        if (!o.deletable) {
            // Opened while someone held it unshared: the right to delete it
            // is asked for again, for the very same directory.
            NTSTATUS status;
            Handle again = openAt(parent, name, dirAccess, FILE_DIRECTORY_FILE, o.nameFlags, &status);
            if (!again)
                return errnoOfStatus(status);
            if (!sameFile(again.get(), o.handle.get()) || (_wine && !sameName(nameOf(again.get()), dirName)))
                return EACCES;
            o.handle = std::move(again);
            o.deletable = true;
        }
        // Checked here as well: Wine's own check does not always see what
        // is still in it.
        if (hasEntries(o.handle.get()))
            return ENOTEMPTY;
        return errnoOf(dispose(o.handle.get()));
    }

    const TokenSids _sids;
    const bool _wine;
};

// A path split into the directory it lies in and its own name.
struct Split {
    QByteArray parent;
    QByteArray name; // empty for a drive's root
};

Split splitPath(const QByteArray &path)
{
    const qsizetype cut = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    const bool drive = path.size() >= 2 && path.at(1) == ':';
    if (cut < 0) {
        if (drive)
            return Split{path.left(2), path.mid(2)};
        return Split{QByteArray("."), path};
    }
    // "C:\name" lies in "C:\", "\name" in "\".
    const qsizetype keep = (drive && cut == 2) || cut == 0 ? cut + 1 : cut;
    return Split{path.left(keep), path.mid(cut + 1)};
}

Handle openByPath(const QByteArray &path, DWORD access, DWORD flags)
{
    return Handle(::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

} // namespace

bool runsOnWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

void removeTree(const QByteArray &dir, bool remove, const DirectoryOps::RemovalRetry &retry)
{
    // The directory is opened relative to the one it lies in, as what it is
    // (a link is not followed); everything below is reached from its handle.
    QByteArray trimmed = dir;
    while (trimmed.size() > 3 && (trimmed.endsWith('\\') || trimmed.endsWith('/')))
        trimmed.chop(1);
    const Split split = splitPath(trimmed);
    TreeWalk walk;
    if (split.name.isEmpty() || split.name == "." || split.name == "..") {
        // No name of its own to remove it by (a drive's root): only its content goes.
        const QByteArray root = trimmed.size() == 2 && trimmed.at(1) == ':' ? trimmed + '\\' : trimmed;
        const Handle h = openByPath(root, dirAccess & ~DELETE, FILE_FLAG_OPEN_REPARSE_POINT);
        DWORD attributes = 0;
        if (h && attributesOf(h.get(), &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY)
            && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && walk.own(h.get()))
            walk.emptyDir(h.get(), runsOnWine() ? nameOf(h.get()) : std::wstring(), trimmed, 0, retry);
        return;
    }
    // No right is needed on the parent to open what lies in it; under Wine
    // the entry is looked up in it.
    const Handle parent = openByPath(split.parent, runsOnWine() ? FILE_LIST_DIRECTORY : 0, 0);
    const std::wstring name = wide(split.name);
    for (int attempt = 1;; ++attempt) {
        NTSTATUS status = statusObjectNameNotFound;
        Opened top;
        if (parent)
            top = openEntry(parent.get(), name, OBJ_CASE_INSENSITIVE, &status);
        if (top.handle) {
            std::wstring topName;
            if (!walk.topIsItself(parent.get(), top.handle.get(), name, &topName))
                return;
            if (top.isLink() || !top.directory) {
                // A link or a file where the directory belongs: it goes, unfollowed.
                if (remove)
                    dispose(top.handle.get());
                return;
            }
            if (!walk.own(top.handle.get()))
                return;
            walk.emptyDir(top.handle.get(), topName, trimmed, 0, retry);
            if (remove)
                walk.removeDir(parent.get(), name, top, topName, trimmed, 0, retry);
            return;
        }
        if (!remove || !retry || !retry(trimmed, attempt, errnoOfStatus(status)))
            return;
    }
}

void sweepDir(const QByteArray &dir, const DirectoryOps::EntryVisitor &visit)
{
    const Handle h = openByPath(dir, FILE_LIST_DIRECTORY | SYNCHRONIZE, 0);
    if (!h)
        return;
    const TreeWalk walk;
    const std::wstring dirName = runsOnWine() ? nameOf(h.get()) : std::wstring();
    for (const Entry &e : entriesOf(h.get())) {
        NTSTATUS status;
        // Where deleting or reading the owner is refused, it is still seen.
        Handle child = openAt(h.get(), e.name, fileAccess, 0, 0, &status);
        if (!child && (status == statusAccessDenied || status == statusSharingViolation))
            child = openAt(h.get(), e.name, lookAccess, 0, 0, &status);
        if (!child && status == statusAccessDenied)
            child = openAt(h.get(), e.name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, 0, &status);
        DWORD attributes = 0;
        if (!child || !attributesOf(child.get(), &attributes))
            continue;
        DirectoryOps::DirEntry entry;
        entry.name = e.bytes;
        entry.type = !walk.isItself(child.get(), e, walk.nameBelow(dirName, e.name))
                             || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                         ? DirectoryOps::EntryType::Link
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY)       ? DirectoryOps::EntryType::Directory
                     : ::GetFileType(child.get()) != FILE_TYPE_DISK ? DirectoryOps::EntryType::Other
                                                                     : DirectoryOps::EntryType::Regular;
        entry.own = walk.own(child.get());
        // Deleted through the handle it was judged by.
        if (visit(entry) && entry.type == DirectoryOps::EntryType::Regular && entry.own)
            dispose(child.get());
    }
}

int removeEntry(const QByteArray &path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 3 && (trimmed.endsWith('\\') || trimmed.endsWith('/')))
        trimmed.chop(1);
    const Split split = splitPath(trimmed);
    const Handle parent =
        split.name.isEmpty() ? Handle() : openByPath(split.parent, runsOnWine() ? FILE_LIST_DIRECTORY : 0, 0);
    NTSTATUS status = statusObjectNameNotFound;
    const std::wstring name = wide(split.name);
    const Opened o = parent ? openEntry(parent.get(), name, OBJ_CASE_INSENSITIVE, &status) : Opened();
    if (!o.handle) {
        errno = errnoOfStatus(status);
        return -1;
    }
    const TreeWalk walk;
    // Under Wine a link cannot be removed as itself; a directory is not a file.
    std::wstring ownName;
    if (!walk.topIsItself(parent.get(), o.handle.get(), name, &ownName) || (o.directory && !o.isLink())) {
        errno = EACCES;
        return -1;
    }
    const int err = errnoOf(dispose(o.handle.get()));
    errno = err;
    return err == 0 ? 0 : -1;
}

} // namespace win
} // namespace lv
