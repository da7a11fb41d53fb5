#pragma once

// Kernel handles and the user's own SIDs, shared by the parts of the
// Windows platform layer.

#include <windows.h>

#include <memory>

namespace lv {
namespace win {

// A kernel handle that closes itself.
class Handle
{
public:
    explicit Handle(HANDLE h = nullptr) : _h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&o) noexcept : _h(o.release()) {}
    Handle &operator=(Handle &&o) noexcept
    {
        if (this != &o) {
            reset();
            _h = o.release();
        }
        return *this;
    }
    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr; }
    HANDLE release()
    {
        HANDLE h = _h;
        _h = nullptr;
        return h;
    }
    void reset()
    {
        if (_h)
            ::CloseHandle(_h);
        _h = nullptr;
    }

private:
    HANDLE _h;
};

// The SID new objects get as owner (the administrators group for an
// elevated administrator) and the user's own one.
struct TokenSids {
    std::unique_ptr<char[]> user;
    std::unique_ptr<char[]> owner;
};

inline std::unique_ptr<char[]> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls)
{
    DWORD size = 0;
    ::GetTokenInformation(token, cls, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    std::unique_ptr<char[]> buffer(new char[size]);
    if (!::GetTokenInformation(token, cls, buffer.get(), size, &size))
        return nullptr;
    return buffer;
}

inline TokenSids currentSids()
{
    TokenSids sids;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return sids;
    Handle token(raw);
    sids.user = tokenInfo(token.get(), TokenUser);
    sids.owner = tokenInfo(token.get(), TokenOwner);
    return sids;
}

inline PSID userSid(const TokenSids &sids)
{
    return sids.user ? reinterpret_cast<TOKEN_USER *>(sids.user.get())->User.Sid : nullptr;
}

inline PSID ownerSid(const TokenSids &sids)
{
    return sids.owner ? reinterpret_cast<TOKEN_OWNER *>(sids.owner.get())->Owner : nullptr;
}

// An owner of this user's: the user's SID or the one new objects get.
inline bool isOwnSid(PSID owner, const TokenSids &sids)
{
    return owner
           && ((userSid(sids) && ::EqualSid(owner, userSid(sids)))
               || (ownerSid(sids) && ::EqualSid(owner, ownerSid(sids))));
}

} // namespace win
} // namespace lv
