#pragma once

#include <memory>

namespace lv {

class Platform;

// What an open file, socket or front door is, each implementation says for
// itself.
struct OpenFile;
struct OpenSocket;
struct OpenDoor;

// Closes a handle through the layer that opened it, so no caller closes
// anything by hand and none is left open on an early return.
template <class T>
struct HandleCloser
{
    Platform *owner = nullptr;
    void operator()(T *handle) const;
};
template <>
void HandleCloser<OpenFile>::operator()(OpenFile *handle) const;
template <>
void HandleCloser<OpenSocket>::operator()(OpenSocket *handle) const;
template <>
void HandleCloser<OpenDoor>::operator()(OpenDoor *handle) const;

using File = std::unique_ptr<OpenFile, HandleCloser<OpenFile>>;
using Socket = std::unique_ptr<OpenSocket, HandleCloser<OpenSocket>>;
using Door = std::unique_ptr<OpenDoor, HandleCloser<OpenDoor>>;

} // namespace lv
