#!/usr/bin/env python3
"""Wraps PNG images into one Windows .ico file (an entry for each image).

Usage: png-to-ico.py OUT.ico IN.png [IN.png ...]
Windows Vista and later, and Wine, read PNG entries; each size is drawn for
its own use (list view, tiles), so none has to be scaled from another.
"""
import struct
import sys


def png_size(path, data):
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        sys.exit('png-to-ico: %s is no PNG image' % path)
    width, height = struct.unpack('>II', data[16:24])
    if width > 256 or height > 256:
        sys.exit('png-to-ico: %s is larger than 256 pixels' % path)
    return width, height


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: png-to-ico.py OUT.ico IN.png [IN.png ...]')
    dst, sources = sys.argv[1], sys.argv[2:]
    images = []
    for src in sources:
        with open(src, 'rb') as f:
            data = f.read()
        images.append((png_size(src, data), data))
    images.sort(key=lambda image: image[0])
    offset = 6 + 16 * len(images)
    with open(dst, 'wb') as out:
        out.write(struct.pack('<HHH', 0, 1, len(images)))
        for (width, height), data in images:
            # 0 in the directory entry stands for 256.
            out.write(struct.pack('<BBBBHHII', width % 256, height % 256, 0, 0, 1, 32,
                                  len(data), offset))
            offset += len(data)
        for _, data in images:
            out.write(data)


if __name__ == '__main__':
    main()
