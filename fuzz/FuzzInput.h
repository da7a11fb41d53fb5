#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Splits one fuzzer input into parts at the first NUL bytes, so a single
// byte string can carry a text and the words to look for in it.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : _rest(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))
    {
    }
    // The next part, up to a NUL or the end.
    QByteArray take()
    {
        const qsizetype zero = _rest.indexOf('\0');
        const QByteArray part = zero < 0 ? _rest : _rest.left(zero);
        _rest = zero < 0 ? QByteArray() : _rest.mid(zero + 1);
        return part;
    }
    QByteArray rest() const { return _rest; }

private:
    QByteArray _rest;
};

// A broken rule is a crash the fuzzer keeps.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            std::abort();                                                                                    \
    } while (0)
