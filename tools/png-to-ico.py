#!/usr/bin/env python3
"""Wraps a PNG image into a Windows .ico file (one PNG-compressed entry).

Usage: png-to-ico.py IN.png OUT.ico
Windows Vista and later, and Wine, read PNG entries; the OS scales the
image down for small icons.
"""
import struct
import sys


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        sys.exit('png-to-ico: %s is no PNG image' % src)
    width, height = struct.unpack('>II', data[16:24])
    if width > 256 or height > 256:
        sys.exit('png-to-ico: %s is larger than 256 pixels' % src)
    # 0 in the directory entry stands for 256.
    entry = struct.pack('<BBBBHHII', width % 256, height % 256, 0, 0, 1, 32, len(data), 6 + 16)
    with open(dst, 'wb') as out:
        out.write(struct.pack('<HHH', 0, 1, 1))
        out.write(entry)
        out.write(data)


if __name__ == '__main__':
    main()
